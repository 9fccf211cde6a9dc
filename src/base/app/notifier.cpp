/*
 * Toasts pass straight through as signals and leave no state behind. The loading overlay is state:
 * flag, text and cancellable mark are all set before one loadingChanged, so listeners see them
 * agree.
 */
#include "app/notifier.h"


Notifier::Notifier(QObject *parent)
    : QObject(parent)
{
}

void Notifier::showToast(const QString &text, int durationMs)
{
    emit toast(text, Info, durationMs);
}

void Notifier::showError(const QString &text, int durationMs)
{
    emit toast(text, Error, durationMs);
}

void Notifier::showSuccess(const QString &text, int durationMs)
{
    emit toast(text, Success, durationMs);
}

void Notifier::showLoading(const QString &text)
{
    // Repeating the same overlay is not announced, but turning a cancellable one into a plain one
    // is.
    if (m_loading && m_loadingText == text && !m_cancellable)
        return;
    m_loading = true;
    m_cancellable = false;
    m_loadingText = text;
    emit loadingChanged();
}

void Notifier::showCancellableLoading(const QString &text)
{
    if (m_loading && m_loadingText == text && m_cancellable)
        return;
    m_loading = true;
    m_cancellable = true;
    m_loadingText = text;
    emit loadingChanged();
}

void Notifier::dismiss()
{
    if (!m_loading)
        return;
    m_loading = false;
    m_cancellable = false;
    m_loadingText.clear();
    emit loadingChanged();
}

void Notifier::cancelLoading()
{
    // Only asks; the overlay stays until dismiss() takes it down.
    if (m_loading && m_cancellable)
        emit loadingCancelRequested();
}
