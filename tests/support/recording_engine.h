#pragma once
#include "match/engine.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qz::test {

// An engine that only writes down what reaches it, in order, as
// "deal:<seed>", "msg:<text with trailing blanks cut>" and
// "click:<index>:<button>". `on_message` (if set) runs inside
// on_game_message after the entry is written.
class RecordingEngine : public Engine {
public:
    void deal_hand(const QString &seed) override { log << QStringLiteral("deal:") + seed; }
    void on_game_message(const QString &text) override
    {
        log << QStringLiteral("msg:") + cut_blanks(text);
        ++depth;
        if (depth > deepest)
            deepest = depth;
        if (on_message)
            on_message(text);
        --depth;
    }
    void on_card_click(int index, int button) override
    {
        log << QStringLiteral("click:%1:%2").arg(index).arg(button);
    }

    static QString cut_blanks(QString text)
    {
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }

    QStringList log;
    int depth = 0;   // on_game_message calls running now
    int deepest = 0; // most ever running at once
    std::function<void(const QString &)> on_message;
};

} // namespace qz::test
