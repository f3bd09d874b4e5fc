/*
 * Every dialog override passes through take(), which logs the call and hands back the step queued
 * for it by expect(), or null. The two questions then turn that step into true or false, and the
 * input and file dialogs into a text. Nothing is shown and the parent widget is ignored, so a test
 * queues its steps before it runs the code that asks.
 */
#include "util/ScriptedDialogs.h"

namespace ui {

namespace {

const char* kindName(ScriptedDialogs::Kind kind) {
    switch (kind) {
    case ScriptedDialogs::Kind::Error:
        return "error box";
    case ScriptedDialogs::Kind::Message:
        return "message box";
    case ScriptedDialogs::Kind::Warning:
        return "warning box";
    case ScriptedDialogs::Kind::YesNo:
        return "Yes/No question";
    case ScriptedDialogs::Kind::OkCancel:
        return "OK/Cancel question";
    case ScriptedDialogs::Kind::Input:
        return "input box";
    case ScriptedDialogs::Kind::OpenFile:
        return "open dialog";
    case ScriptedDialogs::Kind::SaveFile:
        return "save dialog";
    }
    // Reached only by a value outside the enumerators.
    return "dialog";
}

} // namespace

void ScriptedDialogs::expect(Kind kind, QString answer, bool cancel) {
    script_.push_back({kind, std::move(answer), cancel});
}

QStringList ScriptedDialogs::texts() const {
    QStringList out;
    for (const Call& c : calls_)
        out << c.text;
    return out;
}

// Leaves onUnexpected installed, so a handler set once survives between scenarios.
void ScriptedDialogs::clear() {
    script_.clear();
    calls_.clear();
    unexpected_.clear();
}

// The returned pointer refers to current_, so it holds only until the next matching call
// overwrites it.
const ScriptedDialogs::Step* ScriptedDialogs::take(Kind kind, const QString& title, const QString& text) {
    calls_.push_back({kind, title, text});
    // A mismatch leaves the front step queued. With YesNo queued, an Error call is noted as
    // unexpected, and a YesNo call after it still gets its answer.
    if (script_.empty() || script_.front().kind != kind) {
        const QString note = QStringLiteral("unexpected %1: %2").arg(QString::fromLatin1(kindName(kind)), text);
        unexpected_ << note;
        if (onUnexpected)
            onUnexpected(note);
        return nullptr;
    }
    // Copied before the pop, which destroys the queued element.
    current_ = script_.front();
    script_.pop_front();
    return &current_;
}

void ScriptedDialogs::error(QWidget*, const QString& text) {
    take(Kind::Error, {}, text);
}

void ScriptedDialogs::message(QWidget*, const QString& text) {
    take(Kind::Message, {}, text);
}

void ScriptedDialogs::warning(QWidget*, const QString& text) {
    take(Kind::Warning, {}, text);
}

// An unexpected call counts as a refusal, the same as a cancelled step.
bool ScriptedDialogs::askYesNo(QWidget*, const QString& text) {
    const Step* step = take(Kind::YesNo, {}, text);
    return step && !step->cancel && step->answer.compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0;
}

bool ScriptedDialogs::askOkCancel(QWidget*, const QString& text) {
    const Step* step = take(Kind::OkCancel, {}, text);
    return step && !step->cancel && step->answer.compare(QStringLiteral("ok"), Qt::CaseInsensitive) == 0;
}

// Cancel and an unexpected call both give defaultText, whereas the file dialogs give an empty
// string.
QString ScriptedDialogs::input(QWidget*, const QString& title, const QString& prompt, const QString& defaultText) {
    const Step* step = take(Kind::Input, title, prompt);
    return !step || step->cancel ? defaultText : step->answer;
}

QString ScriptedDialogs::openFile(QWidget*, const QString& title, const QString&) {
    const Step* step = take(Kind::OpenFile, title, {});
    return !step || step->cancel ? QString() : step->answer;
}

// The suggested file name is recorded as the call's text.
QString ScriptedDialogs::saveFile(QWidget*, const QString& title, const QString&, const QString& suggestedName) {
    const Step* step = take(Kind::SaveFile, title, suggestedName);
    return !step || step->cancel ? QString() : step->answer;
}

} // namespace ui
