#pragma once
// Lets the text caret rest once the user has left the keyboard and mouse alone for a while: it
// stays lit instead of blinking, and blinks again at the next key, click or change of focus. A
// caret blinking at an idle window is the only thing that would still wake the program twice a
// second with nothing on the line, as desktops that stop the blink after a timeout know.
#include "platform/TimeSource.h"

#include <QObject>
#include <memory>

namespace vn47p {

class CaretRest : public QObject {
    Q_OBJECT
public:
    static constexpr int RestAfterMs = 10000;

    // Watches the application's input from now on; the caret blinks as the platform has it
    // until the first rest.
    explicit CaretRest(ITimeSource &time, int restAfterMs = RestAfterMs, QObject *parent = nullptr);
    ~CaretRest() override;

    bool Resting() const { return m_resting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Rest();
    void Wake();

    std::unique_ptr<ITimer> m_timer;
    int m_flashMs;  // the platform's blink period, given back on waking
    bool m_resting = false;
};

} // namespace vn47p
