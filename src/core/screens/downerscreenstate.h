#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AccountDialogs;
class CommonController;
class DownloadQueue;
class Notifier;
class DownerItem;

// The download manager's fields and operations; the lists themselves are the controller's.
class DownerScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(QString hoverKey READ hoverKey NOTIFY hoverKeyChanged)
    Q_PROPERTY(QString countInput READ countInput WRITE setCountInput NOTIFY countInputChanged)

public:
    // For QML: bound to its engine's context in classBegin().
    explicit DownerScreenState(QObject *parent = nullptr);
    // The rows' operations go to `queue`; the folder and the limit are settings the
    // controller keeps (and QML shows); signed out, the test download opens the sign-in
    // dialog of `dialogs`.
    DownerScreenState(DownloadQueue *queue, CommonController *settings, AccountDialogs *dialogs, Notifier &notifier,
                      QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override {}

    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int v);
    QString hoverKey() const { return m_hoverKey; }
    QString countInput() const { return m_countInput; }
    void setCountInput(const QString &v);

    // The screen's initial tab and the current limit in the count field.
    Q_INVOKABLE void initialise(int tabIndex);
    Q_INVOKABLE void changeDownCount();
    Q_INVOKABLE void changeDownFolder(const QVariant &picked);
    Q_INVOKABLE void openDownItem(DownerItem *item);
    // The finished file in its program; a toast says why when that fails.
    Q_INVOKABLE void openDownFile(DownerItem *item);
    Q_INVOKABLE void removeDownerItem(DownerItem *item);
    Q_INVOKABLE void cancelDown(DownerItem *item);
    // 暂停, 继续 and 重试 of a row; 清除失败 of the unfinished list.
    Q_INVOKABLE void pauseDown(DownerItem *item);
    Q_INVOKABLE void resumeDown(DownerItem *item);
    Q_INVOKABLE void clearFailed();
    // What 清除失败 asks before it deletes: how many failed tasks and how much of their
    // downloaded data goes with them.
    Q_INVOKABLE QString clearFailedQuestion() const;
    Q_INVOKABLE void createDownerTest();
    Q_INVOKABLE void rowEntered(const QString &key);
    Q_INVOKABLE void rowExited(const QString &key);

    // The test download's sample clip and picture.
    static QString testVideoUrl();
    static QString testThumbUrl();

signals:
    void selectedTabChanged();
    void hoverKeyChanged();
    void countInputChanged();

private:
    void setUp(DownloadQueue *queue, CommonController *settings, AccountDialogs *dialogs, Notifier &notifier);

    QPointer<DownloadQueue> m_queue;
    QPointer<CommonController> m_settings;
    QPointer<AccountDialogs> m_dialogs;
    // The window's toasts.
    Notifier *m_notifier = nullptr;
    int m_selectedTab = 0;
    QString m_hoverKey;
    QString m_countInput;
};
