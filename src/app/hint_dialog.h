#pragma once
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace qz {

class Program;

// The rule hint windows `Tooltip1` .. `Tooltip4`.
class HintDialog : public QDialog {
    Q_OBJECT
public:
    HintDialog(Program &program, int n, QWidget *parent = nullptr);

    int number() const { return m_n; }
    QCheckBox *check_box() const { return m_check; }
    QPushButton *ok_button() const { return m_ok; }

private:
    int m_n;
    QCheckBox *m_check;
    QPushButton *m_ok;
};

// Makes the label's font smaller, down to `smallest_px`, until its text
// fits the label's box (wrapped when the label wraps): the windows have
// fixed sizes whatever the fonts of the system.
void fit_label_font(QLabel *label, int smallest_px = 8);

// Opens hint n (1..4) modally unless the setting "Tip"+n is exactly "yes";
// a window closed with its box ticked, by any way, silences it for good.
void show_hint(Program &program, int n);

} // namespace qz
