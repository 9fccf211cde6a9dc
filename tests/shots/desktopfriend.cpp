// Another program on the desktop, for the screen captures of scripts/dev/desktop-shots.sh:
//   desktopfriend drag TEXT [FILE...]   a small window; a press on it starts a drag of TEXT
//                                       (and the files, as a list of links), as a browser or
//                                       file manager would
//   desktopfriend copy TEXT             owns the clipboard with TEXT until it is ended
#include <QClipboard>
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

namespace {
class DragWindow : public QRasterWindow
{
public:
    DragWindow(QString text, QList<QUrl> urls) : m_text(std::move(text)), m_urls(std::move(urls)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect area(QPoint(0, 0), size());
        p.fillRect(area, QColor(0xE8, 0xF0, 0xFF));
        p.drawText(area.adjusted(8, 8, -8, -8), Qt::TextWordWrap, m_urls.isEmpty() ? m_text : QStringLiteral("links.txt"));
    }
    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        if (!m_text.isEmpty())
            data->setText(m_text);
        if (!m_urls.isEmpty())
            data->setUrls(m_urls);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QString m_text;
    QList<QUrl> m_urls;
};
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("copy")) {
        QGuiApplication::clipboard()->setText(args.at(2));
        return app.exec();
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("drag")) {
        QList<QUrl> urls;
        for (int i = 3; i < args.size(); ++i)
            urls << QUrl::fromLocalFile(args.at(i));
        DragWindow window(args.at(2), urls);
        window.setTitle(QStringLiteral("desktopfriend"));
        window.resize(220, 90);
        window.show();
        return app.exec();
    }
    return 2;
}
