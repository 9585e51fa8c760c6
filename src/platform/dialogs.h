#pragma once
#include <QList>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace qz {

// Message boxes, input boxes and modal windows go through here, so that a
// test can answer them and see what the user was told.
class Dialogs {
public:
    enum Icon { Information, Warning, Error, Exclamation };
    enum Buttons { Ok, YesNo };
    enum Answer { AnswerOk = 1, AnswerYes = 6, AnswerNo = 7 };

    struct Message {
        Icon icon;
        QString title;
        QString text;
        Buttons buttons;
    };

    QWidget *parent = nullptr;

    int message(Icon icon, const QString &title, const QString &text, Buttons buttons = Ok);
    // Returns the typed text; `accepted` false when cancelled.
    QString input(const QString &prompt, const QString &title, const QString &proposed, bool *accepted = nullptr);
    // Runs a window modally (its own event loop).
    int exec(QDialog *dialog);

    // Test hooks: when set they answer instead of a real box.
    std::function<int(const Message &)> answer_message;
    std::function<QString(const QString &prompt, const QString &title, const QString &proposed, bool *accepted)> answer_input;
    // Called right before a modal window starts its loop.
    std::function<void(QDialog *)> on_modal;

    // The latest message boxes shown, oldest first; older ones are let go.
    static constexpr int kShownKept = 64;
    QList<Message> shown;
};

} // namespace qz
