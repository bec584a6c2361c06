/*
 * Carries the station's window requests from any thread to the user-interface thread that owns
 * this port, where they act on MainDialog. Calls made on that thread run at once. Calls from other
 * threads are appended to one shared batch under batchLock_, and a single queued RunBatch runs the
 * whole batch in order. A thread that called GatherPosts adds work without posting it until
 * FlushPosts. Requests that need an answer go through RunAndWait, which first posts that thread's
 * earlier work and then blocks until the user-interface thread has run the request. The send timer
 * has its own arm and disarm functions; every other timer id gets a QTimer that reports to
 * OnTimerEvent.
 */
#include "ui/station/qt_window_port.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/timers.h"
#include "platform/text_encoding.h"
#include "state/run_state.h"
#include "ui/station/batch_mode.h"
#include "ui/station/main_dialog.h"
#include "ui/station/thread_handoff.h"

namespace karvelo::app {
namespace {

QString ToQString(std::wstring_view text) {
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A period of 0 would fire on every pass of the event loop.
constexpr int kShortestTimerMs = 1;

// The thread gathers its calls until it flushes (GatherPosts).
thread_local bool t_gathering = false;

}  // namespace

// Processes the events already waiting on the calling thread's dispatcher, in one pass. Returns
// false when the thread has no dispatcher, else whether the dispatcher processed any.
bool DispatchWaitingEvents() {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (dispatcher == nullptr) return false;
    return dispatcher->processEvents(QEventLoop::AllEvents);
}

QtWindowPort::QtWindowPort(MainDialog& dialog) : dialog_(dialog) {}

QtWindowPort::~QtWindowPort() {
    // As the window's own timers, the send timer ends with the window.
    DisarmSendTimer();
}

// thread() is the thread this QObject belongs to, so "UI thread" means the thread that created the
// port.
bool QtWindowPort::OnUiThread() const {
    return QThread::currentThread() == thread();
}

void QtWindowPort::Run(std::function<void()> work) {
    if (OnUiThread()) {
        work();
        return;
    }
    Queue(std::move(work));
}

// batchPosted_ keeps at most one RunBatch queued, so many posts between two runs cost one event.
// While the calling thread is gathering, nothing is posted here.
void QtWindowPort::Queue(std::function<void()> work) {
    std::lock_guard<std::mutex> hold(batchLock_);
    batch_.push_back(std::move(work));
    if (!t_gathering) PostBatchLocked();
}

void QtWindowPort::PostBatchLocked() {
    if (batch_.empty() || batchPosted_) return;
    batchPosted_ = true;
    // Dropped with this object if it goes away first.
    QMetaObject::invokeMethod(
        this, [this] { RunBatch(); }, Qt::QueuedConnection);
}

// The work is swapped out under the lock and run outside it. Work that queues more work therefore
// starts a fresh batch with its own post instead of blocking on batchLock_.
void QtWindowPort::RunBatch() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> hold(batchLock_);
        work.swap(batch_);
        batchPosted_ = false;
    }
    for (const std::function<void()>& w : work) w();
}

// Only other threads gather; on the user-interface thread the flag stays false, so its queued work
// is posted at once.
void QtWindowPort::GatherPosts() {
    if (!OnUiThread()) t_gathering = true;
}

void QtWindowPort::FlushPosts() {
    std::lock_guard<std::mutex> hold(batchLock_);
    PostBatchLocked();
}

// A blocking queued call made from the user-interface thread would wait on itself forever, hence
// the direct branch.
void QtWindowPort::RunAndWait(const std::function<void()>& work) {
    if (OnUiThread()) {
        work();
        return;
    }
    // What this thread asked before goes first.
    FlushPosts();
    // Safe: the user-interface thread never waits for another thread of the
    // station without dispatching its events.
    QMetaObject::invokeMethod(this, Handed([&work] {
                                  work();
                                  HandOff(&work);
                              }),
                              Qt::BlockingQueuedConnection);
    TakeOver(&work);
}

void QtWindowPort::LayoutWindow() {
    Run([this] { dialog_.LayoutControls(); });
}

void QtWindowPort::SetListSelection(int controlId, int index) {
    Run([this, controlId, index] { dialog_.SelectListEntry(controlId, index); });
}

void QtWindowPort::SetControlText(int controlId, std::wstring_view text) {
    Run([this, controlId, t = ToQString(text)] { dialog_.SetControlText(controlId, t); });
}

// text can live on this thread's stack because RunAndWait returns only after the lambda has filled
// it.
std::wstring QtWindowPort::GetControlText(int controlId) {
    QString text;
    RunAndWait([this, controlId, &text] { text = dialog_.ControlText(controlId); });
    return text.toStdWString();
}

void QtWindowPort::ShowControl(int controlId, bool visible) {
    Run([this, controlId, visible] {
        if (QWidget* w = dialog_.control(controlId)) w->setVisible(visible);
    });
}

void QtWindowPort::EnableControl(int controlId, bool enabled) {
    Run([this, controlId, enabled] {
        if (QWidget* w = dialog_.control(controlId)) w->setEnabled(enabled);
    });
}

void QtWindowPort::InvalidateWindow(bool) {
    Run([this] { dialog_.update(); });
}

// Three reads that arrive before the window's thread runs cost one refresh: the first sets the
// flag and queues it, the next two return. The flag is cleared before refreshing, so a read
// arriving during the refresh queues another.
void QtWindowPort::InvalidateValues() {
    // Every read asks; one refresh waiting on the window's thread answers all
    // the asks before it, and repaints only the rows that changed.
    if (refreshQueued_.exchange(true)) return;
    Run([this] {
        refreshQueued_ = false;
        dialog_.RefreshChangedRows();
    });
}

// right and bottom lie one past the frame: a frame at left 100 and 355 wide gives right 455.
WindowRect QtWindowPort::GetWindowRect() {
    WindowRect r;
    RunAndWait([this, &r] {
        const QRect frame = dialog_.frameGeometry();
        r.left = frame.left();
        r.top = frame.top();
        r.right = frame.left() + frame.width();
        r.bottom = frame.top() + frame.height();
    });
    return r;
}

// Any other id gets its timer on the user-interface thread as a child of the port, so it ends with
// the port. Starting the same id again reuses it, and a period of 0 becomes 1 ms.
void QtWindowPort::StartTimer(int timerId, int milliseconds) {
    if (timerId == kSendTimer) {
        // Run out where its trigger is taken, on the acquisition thread.
        ArmSendTimer(std::max(milliseconds, kShortestTimerMs));
        return;
    }
    Run([this, timerId, milliseconds] {
        QTimer*& timer = timers_[timerId];
        if (timer == nullptr) {
            timer = new QTimer(this);
            // Qt's default timers may fire up to 5 % early or late: a 20.4 s send
            // period must not become 19.8 s.
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, this, [this, timerId] {
                OnTimerEvent(timerId, *this, {&dialog_.station().records(), &dialog_.excel()});
            });
        }
        timer->start(std::max(milliseconds, kShortestTimerMs));
    });
}

void QtWindowPort::StopTimer(int timerId) {
    if (timerId == kSendTimer) {
        DisarmSendTimer();
        return;
    }
    Run([this, timerId] {
        auto it = timers_.find(timerId);
        if (it != timers_.end()) it->second->stop();
    });
}

bool QtWindowPort::TimerRunning(int timerId) const {
    if (timerId == kSendTimer) return SendTimerArmed();
    auto it = timers_.find(timerId);
    return it != timers_.end() && it->second->isActive();
}

// -1 for an id that was never started.
int QtWindowPort::TimerInterval(int timerId) const {
    if (timerId == kSendTimer) return SendTimerPeriodMs();
    auto it = timers_.find(timerId);
    return it == timers_.end() ? -1 : it->second->interval();
}

// In batch mode no dialog is shown: "caption: text" goes to stderr and the call returns at once.
// Otherwise the caller waits until the operator has pressed OK.
void QtWindowPort::MessageBox(std::wstring_view caption, std::wstring_view text, MessageIcon icon) {
    if (BatchMode()) {
        const std::string line =
            platform::WideToUtf8(caption) + ": " + platform::WideToUtf8(text) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    const QString c = ToQString(caption);
    const QString t = ToQString(text);
    RunAndWait([this, &c, &t, icon] {
        QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, c,
                        t, QMessageBox::Ok, &dialog_);
        box.exec();
    });
}

void QtWindowPort::PostToUi(std::function<void()> work) {
    // Queued even on the window's thread, after what is waiting.
    Queue(std::move(work));
}

// Unlike RunBatch, this processes every kind of pending event of the calling thread, not only this
// port's batches.
void QtWindowPort::PumpMessages() {
    QCoreApplication::processEvents();
}

// Each Show* call copies its text into a QString before queuing, so the caller's string may end as
// soon as the call returns.
void QtWindowPort::ShowExportProblem(std::wstring_view text) {
    Run([this, t = ToQString(text)] { dialog_.ShowExportProblem(t); });
}

void QtWindowPort::ShowSettingsNotKept(bool notKept) {
    Run([this, notKept] { dialog_.ShowSettingsNotKept(notKept); });
}

void QtWindowPort::ShowRecordWritten(std::wstring_view when, std::wstring_view where) {
    Run([this, w = ToQString(when), f = ToQString(where)] { dialog_.ShowRecordWritten(w, f); });
}

void QtWindowPort::ShowRecordTaken(long long number, std::wstring_view missing) {
    Run([this, number, m = ToQString(missing)] { dialog_.ShowRecordTaken(number, m); });
}

void QtWindowPort::ShowRecordVerdict(std::wstring_view verdict) {
    Run([this, v = ToQString(verdict)] { dialog_.ShowRecordVerdict(v); });
}

void QtWindowPort::ShowTextSourceProblem(int entry, std::wstring_view text) {
    Run([this, entry, t = ToQString(text)] { dialog_.ShowTextSourceProblem(entry, t); });
}

void QtWindowPort::ShowRecordsWaiting(long long waiting, std::wstring_view problem) {
    Run([this, waiting, p = ToQString(problem)] { dialog_.ShowRecordsWaiting(waiting, p); });
}

}  // namespace karvelo::app
