#pragma once
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <vector>

class QAccessibleEvent;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;

namespace qz {

class Program;
class TableView;

// Puts a new text into a label and tells assistive technology; false when
// the text was already there.
bool show_text(QLabel *label, const QString &text, const std::function<void(QAccessibleEvent *)> &also = {});
class Notepad;

// A picture box that reports presses: the recipient button `buttdown`
// and the banner.
class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget *parent = nullptr);
    void set_picture(const QImage &picture);
    const QImage &picture() const { return m_picture; }
    void set_zoom(qreal zoom);
    void set_border(bool on);
    bool border() const { return m_border; }

signals:
    void pressed(int button);
    void released(int button);
    void clicked();
    void hovered();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QImage m_picture;
    bool m_border = false;
    qreal m_zoom = 1.0;
};

// The chat send progress bar: light grey combined with what lies under it
// by a bitwise AND, so the status text stays readable through it.
class SendBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The main window: table, curtain, chat column, notepad, banner, status
// line and menus. It shows what Program holds and forwards user commands.
class Sheet : public QMainWindow {
    Q_OBJECT
public:
    explicit Sheet(Program &program);
    ~Sheet() override;

    void hide_sendbar();
    void bring_to_front();

    // Client area as laid out now (the menu bar excluded), in unzoomed pixels.
    QSize client_area_size();

    // The whole window drawn larger: 100, 150 or 200 percent. Every control
    // keeps its place in unzoomed pixels; `place` is how one is moved.
    void set_zoom(int percent);
    int zoom_percent() const { return m_zoom_percent; }
    void place(QWidget *control, const QRect &unzoomed);
    QRect unzoomed(const QWidget *control) const;
    // First showing: centred on the screen.
    void show_centred();
    // The recipient button back to its released arrow.
    void reset_buttdown();
    // Mirrors Program: status texts, curtain, menu states, banner.
    void refresh();
    void refresh_banner();
    void refresh_players();

    // Menu commands.
    void menu_nuova();
    void menu_termina();

    TableView *tavolo() const { return m_tavolo; }
    QWidget *sipario() const { return m_sipario; }
    Notepad *lavagna() const { return m_lavagna; }
    PictureBox *banner() const { return m_banner; }
    QLabel *panel() const { return m_panel; }
    QLabel *sfidanti() const { return m_sfidanti; }
    QLabel *punteggio() const { return m_punteggio; }
    QAction *menu_action(const QString &name) const; // by control name

    // The chat panel's controls; the chat panel gives them their behaviour.
    struct ChatControls {
        QScrollBar *HScroll1 = nullptr;
        QPushButton *clearmsg = nullptr;
        QWidget *Picture3 = nullptr;
        QLabel *sender = nullptr;
        QLabel *chat_in = nullptr;
        QPlainTextEdit *chat_out = nullptr;
        QLabel *sendstatus = nullptr;
        SendBar *sendbar = nullptr;
        QPushButton *send = nullptr;
        PictureBox *buttdown = nullptr;
        QComboBox *players = nullptr;
        QMenu *menuchat = nullptr;
        QAction *menucopia = nullptr;
        QAction *suoni = nullptr;
        QTimer *blink = nullptr;
    };
    const ChatControls &chat() const { return m_chat; }

    // The banner hover timer.
    QTimer &mouseon() { return m_mouseon; }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keys for the table typed anywhere but in a text box reach the table.
    bool event(QEvent *event) override;

private:
    void build_controls(QWidget *client);
    void build_menus();

    Program &m_program;
    TableView *m_tavolo = nullptr;
    QWidget *m_sipario = nullptr;
    Notepad *m_lavagna = nullptr;
    PictureBox *m_banner = nullptr;
    QLabel *m_panel = nullptr;
    QLabel *m_sfidanti = nullptr;
    QLabel *m_punteggio = nullptr;
    QAction *m_termina = nullptr;
    std::array<QAction *, 7> m_moto{};  // 1..6
    std::array<QAction *, 3> m_dorso{}; // 1..2
    std::array<QAction *, 3> m_zoom{};  // 100, 150, 200 %
    struct Placed {
        QPointer<QWidget> control;
        QRect unzoomed;
        QFont font;
        int line_width = -1; // of a frame
    };
    std::vector<Placed> m_placed;
    int m_zoom_percent = 100;
    void note_layout();
    void apply_zoom(const Placed &placed);
    void lay_out_status_line();
    bool m_stacked = false;
    bool m_table_raised = false;
    quint64 m_players_revision = ~quint64(0); // the roster items `players` shows
    ChatControls m_chat;
    QTimer m_blink;
    QTimer m_mouseon;
};

} // namespace qz
