#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

class CommonApi;
class Notifier;

// The feedback form: title, content, contact and the in-flight flag. The screen closes
// itself on closeRequested(), a few seconds after a successful submission.
class FeedbackScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QString contact READ contact WRITE setContact NOTIFY contactChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)
    Q_PROPERTY(int maxTitleLength READ maxTitleLength CONSTANT)
    Q_PROPERTY(int maxContentLength READ maxContentLength CONSTANT)
    Q_PROPERTY(int maxContactLength READ maxContactLength CONSTANT)

public:
    // For QML: bound to its engine's context in classBegin().
    explicit FeedbackScreenState(QObject *parent = nullptr);
    // Tests shorten the pause before the screen closes.
    FeedbackScreenState(CommonApi &api, int closeDelayMs, QObject *parent);

    void classBegin() override;
    void componentComplete() override {}

    static constexpr int kMaxTitle = 50;
    static constexpr int kMaxContent = 300;
    static constexpr int kMaxContact = 50;

    QString title() const { return m_title; }
    void setTitle(const QString &v);
    QString content() const { return m_content; }
    void setContent(const QString &v);
    QString contact() const { return m_contact; }
    void setContact(const QString &v);
    bool submitting() const { return m_submitting; }
    int maxTitleLength() const { return kMaxTitle; }
    int maxContentLength() const { return kMaxContent; }
    int maxContactLength() const { return kMaxContact; }

    // The submit button, without waiting.
    Q_INVOKABLE void submit();
    // True when the service took it.
    QCoro::Task<bool> send();

signals:
    void titleChanged();
    void contentChanged();
    void contactChanged();
    void submittingChanged();
    void closeRequested();

private:
    void setUp(CommonApi &api);
    void setSubmitting(bool v);

    QString m_title;
    QString m_content;
    QString m_contact;
    bool m_submitting = false;
    CommonApi *m_api = nullptr;
    // The service's toast host.
    Notifier *m_notifier = nullptr;
    int m_closeDelayMs = 4000;
};
