/*
 * Sets a window's position and size in one call, optionally followed by its minimum size; a null
 * window is ignored.
 */
#include "windowchrome.h"

#include <QWindow>

void WindowChrome::setGeometry(QWindow *window, int x, int y, int width, int height)
{
    if (window)
        window->setGeometry(x, y, width, height);
}

void WindowChrome::place(QWindow *window, int x, int y, int width, int height, int minWidth, int minHeight)
{
    if (!window)
        return;
    window->setGeometry(x, y, width, height);
    window->setMinimumSize(QSize(minWidth, minHeight));
}
