#pragma once

#include "ui/Dialogs.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

namespace ui {

// Dialogs for tests: each call takes the next expected step from a queue, records what
// was shown, and reports a call of another kind, or one beyond the queue, as unexpected.
class ScriptedDialogs : public Dialogs {
public:
    enum class Kind { Error, Message, Warning, YesNo, OkCancel, Input, OpenFile, SaveFile };

    struct Call {
        Kind kind;
        QString title;
        QString text;
    };

    // Queues the next expected call and, for questions, input and file dialogs, its answer
    // ("yes"/"ok" answers true, anything else false; input: the text typed, or nullopt-like
    // empty QString() with cancel=true to press Cancel).
    void expect(Kind kind, QString answer = {}, bool cancel = false);

    const std::vector<Call>& calls() const { return calls_; }
    QStringList texts() const;
    bool allAnswered() const { return script_.empty(); }
    const QStringList& unexpected() const { return unexpected_; }
    void clear();

    // Called on every unexpected call, e.g. to fail the running test at once.
    std::function<void(const QString&)> onUnexpected;

    void error(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& text) override;
    QString input(QWidget* parent, const QString& title, const QString& prompt, const QString& defaultText) override;
    QString openFile(QWidget* parent, const QString& title, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                     const QString& suggestedName = QString()) override;

private:
    struct Step {
        Kind kind;
        QString answer;
        bool cancel;
    };
    const Step* take(Kind kind, const QString& title, const QString& text);

    std::deque<Step> script_;
    Step current_{};
    std::vector<Call> calls_;
    QStringList unexpected_;
};

} // namespace ui
