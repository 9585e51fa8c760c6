#pragma once
#include <QObject>
#include <QString>

namespace qz {

class Program;
class Sheet;

// What the chat panel beside the table does: the history and its scroll
// bar, the incoming message with its blinking sender, the message box, the
// send with its status, the choice of the recipient and the pop-up menu.
// The controls themselves belong to the main window.
class ChatPanel : public QObject {
    Q_OBJECT
public:
    // Longest message text as it travels (a line break is CR LF, two).
    static constexpr int kMaxText = 100;
    // Ticks of the sender blink: five flashes in one second.
    static constexpr int kBlinkTicks = 10;

    ChatPanel(Program &program, Sheet &sheet);
    ~ChatPanel() override;

    // Click on "Invia a...": sends to the recipient, or opens the list.
    void send_click();
    // The recipients list drops down for the user to pick from.
    void open_recipients();
    // Mouse pressed on the recipient button.
    void buttdown_pressed();
    // "Cancella".
    void clear_history();
    // "&Copia".
    void copy_message();
    // The scroll bar's value: the record shown.
    void show_record(int index);
    // A message was stored at `index`: show it and blink its sender.
    void message_arrived(int index);
    // One tick of the `blink` timer.
    void blink_tick();
    int blink_count() const { return m_blink_count; }

    // The message box's text as it travels: CR LF line ends.
    static QString wire_text(const QString &typed);
    static int wire_length(const QString &typed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void limit_length();
    void show_sendbar(int quarters);
    void finish_send(const QString &status);
    void set_sender_flash(bool flash);

    Program &m_program;
    Sheet &m_sheet;
    int m_blink_count = 0;
};

} // namespace qz
