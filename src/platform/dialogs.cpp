/*
 * Routes message and input boxes through test hooks when they are set, else shows real Qt dialogs.
 * Every message box is recorded in shown, hook or not, so tests can check the text.
 */
#include "platform/dialogs.h"

#include <QDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace qz {

int Dialogs::message(Icon icon, const QString &title, const QString &text, Buttons buttons)
{
    const Message m{icon, title, text, buttons};
    shown.append(m);
    // Keeps only the newest kShownKept entries by dropping the oldest one.
    if (shown.size() > kShownKept)
        shown.removeFirst();
    if (answer_message)
        return answer_message(m);
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // Plain text, so the message is never read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
    case Information: box.setIcon(QMessageBox::Information); break;
    case Warning: box.setIcon(QMessageBox::Warning); break;
    case Error: box.setIcon(QMessageBox::Critical); break;
    // Exclamation has no box of its own and shows as a warning.
    case Exclamation: box.setIcon(QMessageBox::Warning); break;
    }
    if (buttons == YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Sì"));
        box.button(QMessageBox::No)->setText(QStringLiteral("No"));
        // Returns the Answer numbers, so callers never see QMessageBox values.
        return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return AnswerOk;
}

QString Dialogs::input(const QString &prompt, const QString &title, const QString &proposed, bool *accepted)
{
    if (answer_input)
        return answer_input(prompt, title, proposed, accepted);
    bool ok = false;
    QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, proposed, &ok);
    if (accepted)
        *accepted = ok;
    // A cancel returns an empty string even when the user typed something.
    return ok ? text : QString();
}

int Dialogs::exec(QDialog *dialog)
{
    // The hook runs before exec, since exec blocks in its own loop until the window closes.
    if (on_modal)
        on_modal(dialog);
    return dialog->exec();
}

} // namespace qz
