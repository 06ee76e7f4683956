// Numbered timers as the tiles and the dialog use them: ids chosen by the
// caller, a second SetTimer restarting the same timer, KillTimer stopping it.
#include <QObject>
#include <QTest>
#include <QTimerEvent>
#include <map>

#include "tests/support/qt_app.h"
#include "viewer/tiles/window_timers.h"
#include <gtest/gtest.h>

namespace {

class Owner : public QObject {
public:
    WindowTimers timers{this};
    std::map<uintptr_t, int> fired;
    int foreign = 0;

protected:
    void timerEvent(QTimerEvent* event) override {
        if (const uintptr_t id = timers.IdOf(event))
            ++fired[id];
        else
            ++foreign;
    }
};

TEST(WindowTimers, NumberedTimersRestartAndStop) {
    TestApplication();
    Owner owner;
    EXPECT_EQ(owner.timers.SetTimer(999, 10), 999u);
    EXPECT_EQ(owner.timers.SetTimer(10003, 10), 10003u);
    EXPECT_EQ(owner.timers.SetTimer(10003, 10), 10003u); // restarted
    EXPECT_EQ(owner.timers.SetTimer(0, 10), 0u);
    const int other = owner.startTimer(10); // not one of the numbered timers
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.fired[999] > 0 && owner.fired[10003] > 0 && owner.foreign > 0; },
                                60000));
    owner.killTimer(other);
    EXPECT_TRUE(owner.timers.KillTimer(10003));
    EXPECT_FALSE(owner.timers.KillTimer(10003));
    EXPECT_FALSE(owner.timers.IsRunning(10003));
    // The stopped timer stays quiet while the running one, of the same period, fires three times.
    const int before = owner.fired[10003];
    const int running = owner.fired[999];
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.fired[999] >= running + 3; }, 60000));
    EXPECT_EQ(owner.fired[10003], before);
    EXPECT_TRUE(owner.timers.IsRunning(999));
}

} // namespace
