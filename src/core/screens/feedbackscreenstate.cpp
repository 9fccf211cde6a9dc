/*
 * Keeps the text of a feedback form within its limits and sends it to the service. Both ways of
 * building the object end in setUp(), which must run before send() can do its work. send() checks
 * the trimmed fields, holds the submitting flag for the length of the request, then reports the
 * outcome as a toast and, on success, asks for the screen to close.
 */
#include "screens/feedbackscreenstate.h"

#include "context/appcontext.h"

#include "api/commonapi.h"
#include "app/notifier.h"

#include <QPointer>
#include <QTimer>

FeedbackScreenState::FeedbackScreenState(QObject *parent)
    : QObject(parent)
{
}

FeedbackScreenState::FeedbackScreenState(CommonApi &api, int closeDelayMs, QObject *parent)
    : QObject(parent)
    , m_closeDelayMs(closeDelayMs)
{
    setUp(api);
}

void FeedbackScreenState::classBegin()
{
    setUp(AppContext::require(this, "FeedbackScreenState").api());
}

void FeedbackScreenState::setUp(CommonApi &api)
{
    m_api = &api;
    m_notifier = &api.notifier();
}

// Cuts before comparing, so a 60-character title is stored as its first 50 and titleChanged goes
// out only if those 50 differ from the held ones.
void FeedbackScreenState::setTitle(const QString &v)
{
    const QString value = v.left(kMaxTitle);
    if (m_title == value)
        return;
    m_title = value;
    emit titleChanged();
}

void FeedbackScreenState::setContent(const QString &v)
{
    // The multi-line input has no length limit of its own; the screen cuts back to this.
    const QString value = v.left(kMaxContent);
    if (m_content == value)
        return;
    m_content = value;
    emit contentChanged();
}

void FeedbackScreenState::setContact(const QString &v)
{
    const QString value = v.left(kMaxContact);
    if (m_contact == value)
        return;
    m_contact = value;
    emit contactChanged();
}

void FeedbackScreenState::setSubmitting(bool v)
{
    if (m_submitting == v)
        return;
    m_submitting = v;
    emit submittingChanged();
}

void FeedbackScreenState::submit()
{
    send();   // runs on by itself
}

QCoro::Task<bool> FeedbackScreenState::send()
{
    if (m_submitting)
        co_return false;
    const QString title = m_title.trimmed();
    const QString content = m_content.trimmed();
    const QString contact = m_contact.trimmed();
    // Trimming comes first, so a title of spaces counts as empty. The contact has no such check
    // and may be sent empty.
    if (title.isEmpty()) {
        m_notifier->showToast(QStringLiteral("请填写反馈标题"));
        co_return false;
    }
    if (content.isEmpty()) {
        m_notifier->showToast(QStringLiteral("请填写反馈内容"));
        co_return false;
    }
    if (!m_api)
        co_return false;
    QPointer<FeedbackScreenState> self(this);
    // Set before the request starts, so a second send() during the wait returns false at the top.
    setSubmitting(true);
    auto call = m_api->feedback(title, content, contact);
    const ServiceResult reply = co_await call;
    // The screen may have been closed while the request ran.
    if (!self)
        co_return reply.ok && reply.code() == 0;
    setSubmitting(false);
    if (!reply.ok) {
        // Replaces the request layer's own toast with the screen's wording.
        m_notifier->showError(QStringLiteral("网络错误"));
        co_return false;
    }
    if (reply.code() != 0) {
        m_notifier->showError(reply.hasMsg() ? reply.msg() : QStringLiteral("网络错误"));
        co_return false;
    }
    m_notifier->showToast(QStringLiteral("提交成功\n感谢反馈"));
    // The timer is tied to this object: if the screen goes before the delay ends, closeRequested
    // is not emitted.
    QTimer::singleShot(m_closeDelayMs, this, &FeedbackScreenState::closeRequested);
    co_return true;
}
