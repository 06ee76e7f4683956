#pragma once
// Drives modal dialogs as a user does: once the next modal window is up (and has the focus it
// will get), `step` runs on the UI thread with it, typing and clicking through QTest. Steps queue
// up in order, one per modal window that appears; a modal window that no step expects is left
// to the test's own timeout (it fails by hanging, which `PendingSteps` reports).
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>

class ModalDriver {
public:
    using Step = std::function<void(QWidget* modal)>;

    ModalDriver() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    void Then(Step step) { steps_.push_back(std::move(step)); }
    size_t PendingSteps() const { return steps_.size(); }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        // A user types once the window is up and has the keyboard.
        if (!modal || modal == handled_.data() || steps_.empty() || !modal->isVisible() ||
            QApplication::activeWindow() != modal)
            return;
        handled_ = modal;
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(modal);
    }
    QTimer timer_;
    std::deque<Step> steps_;
    QPointer<QWidget> handled_;
};
