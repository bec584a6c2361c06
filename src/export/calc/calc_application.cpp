#include "export/calc/calc_application.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IndexOutOfBoundsException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>

#include "platform/text_encoding.h"
#include "platform/xlsx/cell_text.h"
#include "platform/xlsx/workbook.h"

extern char** environ;

namespace karvelo::exports::calc {
namespace {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using excel::AutomationError;
using excel::AutomationFailure;
using Millis = std::chrono::milliseconds;
using rtl::OString;
using rtl::OUString;

OUString ToOu(std::string_view utf8) {
    return OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}
OUString ToOu(std::wstring_view text) {
    return ToOu(std::string_view(platform::WideToUtf8(text)));
}
std::string ToUtf8(const OUString& text) {
    const OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}
std::wstring ToWide(const OUString& text) {
    return platform::Utf8ToWide(ToUtf8(text));
}

constexpr std::wstring_view kStarting = L"LibreOffice Calc is starting and opening the workbook";

std::wstring Seconds(Millis limit) {
    return std::to_wstring((limit.count() + 999) / 1000);
}

// A single thread that runs the UNO calls of one office connection, so that
// the caller can stop waiting for one. When the caller gives the connection
// up, the thread finishes whatever it is stuck in on its own.
class Worker {
  public:
    Worker() : queue_(std::make_shared<Queue>()) {
        std::thread([queue = queue_] {
            // A write to an office that has just ended must fail with EPIPE,
            // not end the station: SIGPIPE stays blocked on this thread and
            // on the UNO bridge's own threads, which start from it and
            // inherit its mask.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(queue->mutex);
                    queue->wake.wait(lock, [&] { return queue->stop || !queue->tasks.empty(); });
                    if (queue->tasks.empty()) return;
                    task = std::move(queue->tasks.front());
                    queue->tasks.pop_front();
                }
                task();
            }
        }).detach();
    }
    ~Worker() {
        {
            std::lock_guard lock(queue_->mutex);
            queue_->stop = true;
        }
        queue_->wake.notify_one();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(queue_->mutex);
            queue_->tasks.push_back(std::move(task));
        }
        queue_->wake.notify_one();
    }

  private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stop = false;
    };
    std::shared_ptr<Queue> queue_;
};

// One connection to an office and the workbook open in it. Its UNO
// references are used on its worker thread only.
struct Office {
    Worker worker;
    Reference<css::uno::XComponentContext> remote;
    Reference<css::frame::XDesktop2> desktop;
    Reference<css::frame::XModel> document;
    // The window of the document's frame, asked once: every record locks
    // and unlocks it, and each question is a round trip to the office.
    Reference<css::awt::XWindow> window;
    std::map<OUString, Reference<css::sheet::XSpreadsheet>> sheets;
    // The office process started for this connection (its process group);
    // 0 when the office was already there or took the start request over.
    // Set by a start on the worker, read by the caller to end a hung office.
    std::atomic<pid_t> process{0};
    bool controllersLocked = false;

    void Forget() {
        sheets.clear();
        window.clear();
        document.clear();
        desktop.clear();
        remote.clear();
    }
};
using OfficePtr = std::shared_ptr<Office>;

// What a call on the worker ended in.
struct OfficeGone {};
struct CallFailed {
    std::wstring text;
};

// A start: reaching or starting the office and loading the workbook, on the
// office's worker. The caller looks at it without waiting.
struct Start {
    std::mutex mutex;
    std::condition_variable ended;
    const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
    bool done = false;
    // The session has let it go: it stops where it can, and ends an office
    // it started that has not answered yet.
    bool abandoned = false;
    // Set before `done`: why the workbook is not open (empty: it is), and
    // whether the office has gone or is to be given up.
    std::wstring failure;
    bool gone = false;
    bool giveUp = false;

    bool Abandoned() {
        std::lock_guard lock(mutex);
        return abandoned;
    }
};
using StartPtr = std::shared_ptr<Start>;

// Who is told that a start has ended.
struct StartNotice {
    std::mutex mutex;
    std::function<void()> started;
};

// The component context of this process, made once: UNO's own bootstrap from
// the office's fundamentalrc.
Reference<css::uno::XComponentContext> LocalContext(const std::string& officeProgram) {
    static std::mutex mutex;
    static Reference<css::uno::XComponentContext> context;
    std::lock_guard lock(mutex);
    if (!context.is()) {
        rtl::Bootstrap::set(
            "URE_BOOTSTRAP",
            ToOu(std::string_view("vnd.sun.star.pathname:" + officeProgram + "/fundamentalrc")));
        context = cppu::defaultBootstrap_InitialComponentContext();
    }
    return context;
}

bool ProcessEnded(pid_t process) {
    if (process <= 0) return true;
    int status = 0;
    const pid_t done = ::waitpid(process, &status, WNOHANG);
    return done == process || (done < 0 && errno == ECHILD);
}

// The one office session every object handed out shares, as the objects of a
// live application share its process.
class Session {
  public:
    explicit Session(CalcOptions options) : options_(std::move(options)) {}

    ~Session() {
        // The station lets go: the operator gets the workbook back unlocked.
        if (HasDocument() && office_->controllersLocked) {
            try {
                interactive_ = userControl_ = true;
                ApplyLock();
            } catch (const AutomationError&) {
            }
        }
        Drop();
    }

    const CalcOptions& options() const { return options_; }
    const std::wstring& path() const { return path_; }

    // Runs `work` on the office's worker, waiting at most `limit`.
    template <typename Work>
    auto Call(Millis limit, Work work) -> std::invoke_result_t<Work, Office&> {
        using Result = std::invoke_result_t<Work, Office&>;
        if (office_ == nullptr) throw AutomationError(L"LibreOffice Calc is not running.");
        // A call behind the start would wait for it.
        if (start_ != nullptr)
            throw AutomationError(std::wstring(kStarting), AutomationFailure::Starting);
        OfficePtr office = office_;
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> result = promise->get_future();
        office->worker.Post([office, promise, work]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(*office);
                    promise->set_value();
                } else {
                    promise->set_value(work(*office));
                }
            } catch (const css::lang::DisposedException&) {
                promise->set_exception(std::make_exception_ptr(OfficeGone{}));
            } catch (const css::uno::RuntimeException& error) {
                // A bridge whose office has ended says so in a runtime error.
                if (office->process > 0 && ProcessEnded(office->process)) {
                    promise->set_exception(std::make_exception_ptr(OfficeGone{}));
                } else {
                    promise->set_exception(std::make_exception_ptr(
                        CallFailed{L"LibreOffice Calc: " + ToWide(error.Message)}));
                }
            } catch (const css::uno::Exception& error) {
                promise->set_exception(std::make_exception_ptr(
                    CallFailed{L"LibreOffice Calc: " + ToWide(error.Message)}));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        if (result.wait_for(limit) != std::future_status::ready) {
            GiveUp();
            throw AutomationError(L"LibreOffice Calc has not answered for " + Seconds(limit) +
                                      L" seconds and is given up: this record is not written. The "
                                      L"next record starts LibreOffice Calc again.",
                                  AutomationFailure::ApplicationGone);
        }
        try {
            return result.get();
        } catch (const OfficeGone&) {
            Drop();
            throw AutomationError(
                L"LibreOffice Calc has been closed or has ended: this record is not written. The "
                L"next record starts LibreOffice Calc again.",
                AutomationFailure::ApplicationGone);
        } catch (const CallFailed& failed) {
            throw AutomationError(failed.text);
        }
    }

    // The workbook, opened again in a new office when the last one has gone.
    // In the background, AutomationFailure::Starting until it is open.
    Office& Document() {
        if (path_.empty()) throw AutomationError(L"No workbook is open.");
        if (HasDocument()) return *office_;
        if (start_ == nullptr) BeginStart();
        if (!options_.background) {
            StartPtr start = start_;
            std::unique_lock lock(start->mutex);
            start->ended.wait_for(lock, StartLimit(), [&] { return start->done; });
        }
        return FinishStart();
    }

    bool HasDocument() const { return office_ != nullptr && documentOpen_; }

    void SetNotice(std::function<void()> started) {
        std::lock_guard lock(notice_->mutex);
        notice_->started = std::move(started);
    }

    void Open(const std::wstring& path) {
        if (!path_.empty() && path_ != path) CloseDocument();
        // Asked again while it starts: the file was read when it was asked first.
        if (start_ != nullptr && path_ == path) {
            Document();
            return;
        }
        path_ = path;
        // A file the workbook engine cannot read is refused with the engine's
        // own words, so that the messages do not depend on the application.
        try {
            platform::xlsx::Workbook::Open(platform::WideToUtf8(path));
        } catch (const platform::xlsx::WorkbookError& error) {
            path_.clear();
            throw AutomationError(error.text());
        } catch (const std::bad_alloc&) {
            path_.clear();
            throw AutomationError(L"The workbook " + path +
                                  L" needs more memory than the station can have; it is not read.");
        }
        Document();
    }

    void Save() {
        Document();
        try {
            Call(options_.fileLimit, [](Office& o) {
                Reference<css::frame::XStorable>(o.document, UNO_QUERY_THROW)->store();
            });
        } catch (const AutomationError& error) {
            if (error.applicationGone()) throw;
            throw AutomationError(error.text() +
                                  L" The records written stay in LibreOffice Calc and are saved "
                                  L"with the next save.");
        }
    }

    // Lets the workbook go, storing it first when it holds unsaved records.
    void CloseDocument() {
        if (start_ != nullptr) {
            // Let go before it was open: an office started for it is ended.
            GiveUp();
        } else if (HasDocument()) {
            Unlock();
            const bool modified = Call(options_.callLimit, [](Office& o) {
                Reference<css::util::XModifiable> m(o.document, UNO_QUERY);
                return m.is() && m->isModified();
            });
            if (modified) Save();
            Call(options_.fileLimit, [](Office& o) {
                Reference<css::util::XCloseable>(o.document, UNO_QUERY_THROW)->close(true);
                o.document.clear();
                o.window.clear();
                o.sheets.clear();
                o.controllersLocked = false;
            });
            documentOpen_ = false;
        }
        path_.clear();
    }

    // Ends the office when it was started for the station and holds nothing
    // else; an operator's office is left running.
    void Quit() {
        CloseDocument();
        if (office_ != nullptr && office_->process > 0) {
            try {
                Call(options_.callLimit, [](Office& o) {
                    Reference<css::container::XEnumerationAccess> components =
                        o.desktop->getComponents();
                    if (components.is() && components->createEnumeration()->hasMoreElements())
                        return;
                    o.desktop->terminate();
                    o.Forget();
                });
            } catch (const AutomationError&) {
                // An office that has gone needs no ending.
            }
        }
        Drop();
    }

    void SetVisible(bool visible) {
        visible_ = visible;
        if (!HasDocument() || options_.headless) return;
        Call(options_.callLimit, [visible](Office& o) { FrameWindow(o)->setVisible(visible); });
    }

    void SetInteractive(bool interactive) {
        interactive_ = interactive;
        if (HasDocument()) ApplyLock();
    }
    void SetUserControl(bool userControl) {
        userControl_ = userControl;
        if (HasDocument()) ApplyLock();
    }

    Reference<css::sheet::XSpreadsheet> static Sheet(Office& o, const OUString& name) {
        auto found = o.sheets.find(name);
        if (found != o.sheets.end()) return found->second;
        Reference<css::sheet::XSpreadsheetDocument> document(o.document, UNO_QUERY_THROW);
        Reference<css::sheet::XSpreadsheet> sheet(document->getSheets()->getByName(name),
                                                  UNO_QUERY_THROW);
        o.sheets[name] = sheet;
        return sheet;
    }

    static Reference<css::awt::XWindow> FrameWindow(Office& o) {
        if (!o.window.is())
            o.window = o.document->getCurrentController()->getFrame()->getContainerWindow();
        return o.window;
    }

  private:
    // The longest a start may take, from reaching the office to the workbook open.
    Millis StartLimit() const { return options_.startLimit + options_.fileLimit; }

    // Begins to reach or start the office and to load the workbook, on the
    // office's worker; the notice is given once that has ended.
    void BeginStart() {
        const std::string path = platform::WideToUtf8(path_);
        OUString url;
        if (osl::FileBase::getFileURLFromSystemPath(ToOu(std::string_view(path)), url) !=
            osl::FileBase::E_None) {
            throw AutomationError(L"The workbook " + path_ + L" cannot be opened.");
        }
        if (office_ == nullptr) office_ = std::make_shared<Office>();
        StartPtr start = std::make_shared<Start>();
        start_ = start;
        // A headless office has no screen to show a window on.
        const bool hidden = !visible_ || options_.headless;
        office_->worker.Post([office = office_, start, options = options_, url, hidden,
                              shown = path_, notice = notice_] {
            RunStart(*office, *start, options, url, hidden, shown);
            {
                std::lock_guard lock(start->mutex);
                start->done = true;
            }
            start->ended.notify_all();
            std::lock_guard lock(notice->mutex);
            if (notice->started) notice->started();
        });
    }

    // What the start ended in: the workbook, or why there is none. Throws
    // AutomationFailure::Starting while it runs, and gives it up once it has
    // taken longer than it may.
    Office& FinishStart() {
        StartPtr start = start_;
        bool done = false;
        {
            std::lock_guard lock(start->mutex);
            done = start->done;
        }
        if (!done) {
            if (std::chrono::steady_clock::now() - start->began < StartLimit())
                throw AutomationError(std::wstring(kStarting), AutomationFailure::Starting);
            GiveUp();
            throw AutomationError(
                L"LibreOffice Calc has not started and opened the workbook "
                L"within " +
                Seconds(StartLimit()) +
                L" seconds and is given up: this record is not written. The "
                L"next record starts LibreOffice Calc again.");
        }
        start_ = nullptr;
        if (start->gone) {
            Drop();
            throw AutomationError(start->failure, AutomationFailure::ApplicationGone);
        }
        if (start->giveUp) GiveUp();
        if (!start->failure.empty()) throw AutomationError(start->failure);
        documentOpen_ = true;
        ApplyLock();
        return *office_;
    }

    // The start itself, on the worker.
    static void RunStart(Office& o, Start& start, const CalcOptions& options, const OUString& url,
                         bool hidden, const std::wstring& shown) {
        try {
            if (!o.desktop.is() && !TryConnect(o, options)) {
                if (start.Abandoned()) return;
                StartOffice(o, options);
                const auto deadline = std::chrono::steady_clock::now() + options.startLimit;
                bool reached = false;
                // soffice gives no sign when its pipe takes connections: it is asked.
                while (!reached && !start.Abandoned() &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(Millis(100));
                    reached = TryConnect(o, options);
                }
                if (!reached && start.Abandoned()) {
                    // Nobody waits for it any more: an office that has not
                    // answered yet is not left running for no one.
                    const pid_t process = o.process.exchange(0);
                    if (process > 0) {
                        ::kill(-process, SIGKILL);
                        ::waitpid(process, nullptr, 0);
                    }
                    return;
                }
                if (!reached) {
                    start.giveUp = true;
                    start.failure = L"LibreOffice Calc did not start within " +
                                    Seconds(options.startLimit) +
                                    L" seconds: this record is not written.";
                    return;
                }
            }
            if (start.Abandoned()) return;
            Load(o, url, hidden);
            if (!o.document.is()) {
                start.failure =
                    L"The workbook " + shown + L" cannot be opened by LibreOffice Calc.";
            }
        } catch (const AutomationError& error) {
            start.giveUp = true;
            start.failure = error.text();
        } catch (const css::lang::DisposedException&) {
            start.gone = true;
        } catch (const css::uno::RuntimeException& error) {
            // A bridge whose office has ended says so in a runtime error.
            start.gone = o.process > 0 && ProcessEnded(o.process);
            start.failure = L"LibreOffice Calc: " + ToWide(error.Message);
        } catch (const css::uno::Exception& error) {
            start.failure = L"LibreOffice Calc: " + ToWide(error.Message);
        }
        if (start.gone) {
            start.failure =
                L"LibreOffice Calc has been closed or has ended while it opened the workbook: "
                L"this record is not written. The next record starts LibreOffice Calc again.";
        }
    }

    static bool TryConnect(Office& o, const CalcOptions& options) {
        const OUString url = ToOu(std::string_view("uno:pipe,name=" + options.pipeName +
                                                   ";urp;StarOffice.ComponentContext"));
        Reference<css::bridge::XUnoUrlResolver> resolver =
            css::bridge::UnoUrlResolver::create(LocalContext(options.officeProgram));
        try {
            o.remote.set(resolver->resolve(url), UNO_QUERY_THROW);
            o.desktop = css::frame::Desktop::create(o.remote);
            return true;
        } catch (const css::connection::NoConnectException&) {
        } catch (const css::uno::RuntimeException&) {
            // An office that has just ended (crashed, killed) can still
            // take the connection before its pipe goes: no office either.
        }
        o.remote.clear();
        o.desktop.clear();
        return false;
    }

    static void StartOffice(Office& o, const CalcOptions& options) {
        const std::string soffice = options.officeProgram + "/soffice";
        std::vector<std::string> args{
            soffice,
            "--accept=pipe,name=" + options.pipeName + ";urp;StarOffice.ComponentContext",
            "--norestore",
            "--nologo",
            "--nodefault",
            "--nolockcheck"};
        if (options.headless) args.emplace_back("--headless");
        if (!options.profileUrl.empty())
            args.push_back("-env:UserInstallation=" + options.profileUrl);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A group of its own, so that a hung office can be ended whole.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t process = 0;
        const int error =
            ::posix_spawn(&process, soffice.c_str(), &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            throw AutomationError(L"LibreOffice Calc cannot be started (" +
                                  platform::Utf8ToWide(soffice) + L": " +
                                  platform::Utf8ToWide(std::strerror(error)) + L").");
        }
        o.process = process;
    }

    static void Load(Office& o, const OUString& url, bool hidden) {
        // A process that handed the start request to a running office has
        // ended: that office is the operator's.
        if (o.process > 0 && ProcessEnded(o.process)) o.process = 0;
        // The workbook may be open in the office already (the operator's).
        Reference<css::container::XEnumeration> open =
            o.desktop->getComponents()->createEnumeration();
        while (open->hasMoreElements()) {
            Reference<css::frame::XModel> model(open->nextElement(), UNO_QUERY);
            if (model.is() && model->getURL() == url) {
                o.document = model;
                o.window.clear();
                return;
            }
        }
        Sequence<css::beans::PropertyValue> args(1);
        args.getArray()[0].Name = "Hidden";
        args.getArray()[0].Value <<= hidden;
        Reference<css::frame::XComponentLoader> loader(o.desktop, UNO_QUERY_THROW);
        o.document.set(loader->loadComponentFromURL(url, "_blank", 0, args), UNO_QUERY);
        o.window.clear();
    }

    // Interactive and UserControl off: the workbook's views are held still and
    // the window takes no input while records are written.
    void ApplyLock() {
        const bool lock = !(interactive_ && userControl_);
        Call(options_.callLimit, [lock](Office& o) {
            if (lock == o.controllersLocked) return;
            if (lock) {
                o.document->lockControllers();
            } else {
                o.document->unlockControllers();
            }
            FrameWindow(o)->setEnable(!lock);
            o.controllersLocked = lock;
        });
    }

    void Unlock() {
        if (!HasDocument() || !office_->controllersLocked) return;
        const bool interactive = interactive_;
        const bool userControl = userControl_;
        interactive_ = userControl_ = true;
        ApplyLock();
        interactive_ = interactive;
        userControl_ = userControl;
    }

    // An office that does not answer: one started for the station is ended,
    // an operator's is only let go.
    void GiveUp() {
        if (office_ != nullptr) {
            const pid_t process = office_->process.exchange(0);
            if (process > 0) {
                ::kill(-process, SIGKILL);
                ::waitpid(process, nullptr, 0);
            }
        }
        Drop();
    }

    // Lets the connection go; its references are released on its own worker.
    void Drop() {
        documentOpen_ = false;
        if (start_ != nullptr) {
            std::lock_guard lock(start_->mutex);
            start_->abandoned = true;
        }
        start_ = nullptr;
        if (office_ == nullptr) return;
        OfficePtr office = std::move(office_);
        office_ = nullptr;
        if (office->process > 0 && ProcessEnded(office->process)) office->process = 0;
        office->worker.Post([office] { office->Forget(); });
    }

    CalcOptions options_;
    OfficePtr office_;
    // The start under way, from its beginning until its end has been seen.
    StartPtr start_;
    // The start has opened the workbook, and nothing has closed it since.
    bool documentOpen_ = false;
    std::shared_ptr<StartNotice> notice_ = std::make_shared<StartNotice>();
    std::wstring path_;
    bool visible_ = false;
    bool interactive_ = true;
    bool userControl_ = true;
};

using SessionPtr = std::shared_ptr<Session>;

std::wstring OutsideSheet(std::int32_t row, std::int32_t column) {
    return L"The cell " + platform::xlsx::FormatCellAddress({row, column}) +
           L" lies outside the sheet.";
}

class CalcRange : public excel::Range {
  public:
    CalcRange(SessionPtr session, OUString sheet, std::int32_t row, std::int32_t column)
        : session_(std::move(session)), sheet_(std::move(sheet)), row_(row), column_(column) {}

    // Runs `work` on this cell of the workbook.
    template <typename Work>
    auto Run(Work work)
        -> std::invoke_result_t<Work, Office&, const Reference<css::table::XCell>&> {
        session_->Document();
        const OUString sheet = sheet_;
        const sal_Int32 row = row_ - 1;
        const sal_Int32 column = column_ - 1;
        const std::int32_t shownRow = row_;
        const std::int32_t shownColumn = column_;
        return session_->Call(session_->options().callLimit, [=](Office& o) {
            Reference<css::table::XCell> cell;
            try {
                cell = Session::Sheet(o, sheet)->getCellByPosition(column, row);
            } catch (const css::lang::IndexOutOfBoundsException&) {
                throw CallFailed{OutsideSheet(shownRow, shownColumn)};
            }
            return work(o, cell);
        });
    }

    void Select() override {
        session_->Document();
        Run([](Office& o, const Reference<css::table::XCell>& cell) {
            Reference<css::view::XSelectionSupplier> view(o.document->getCurrentController(),
                                                          UNO_QUERY_THROW);
            view->select(Any(cell));
        });
    }

    std::unique_ptr<excel::Range> Offset(std::int16_t rows, std::int16_t columns) override {
        const std::int64_t row = std::int64_t{row_} + rows;
        const std::int64_t column = std::int64_t{column_} + columns;
        if (row < 1 || row > platform::xlsx::kMaxRows || column < 1 ||
            column > platform::xlsx::kMaxColumns) {
            throw AutomationError(L"The cell " + std::to_wstring(rows) + L" rows and " +
                                  std::to_wstring(columns) + L" columns away from " +
                                  platform::xlsx::FormatCellAddress({row_, column_}) +
                                  L" lies outside the sheet.");
        }
        return std::make_unique<CalcRange>(session_, sheet_, static_cast<std::int32_t>(row),
                                           static_cast<std::int32_t>(column));
    }

    // A text that reads as a number becomes that number, a date or time its
    // date value (shown as one in a cell of the General format), anything
    // else a text: the workbook engine's rule.
    void PutValue(std::wstring_view text) override {
        namespace xlsx = platform::xlsx;
        const xlsx::CellText probe = xlsx::ReadCellText(text, xlsx::DateSystem::From1900);
        if (probe.meaning == xlsx::TextMeaning::Number) {
            const double number = probe.value;
            Run([number](Office&, const Reference<css::table::XCell>& cell) {
                cell->setValue(number);
            });
        } else if (probe.meaning != xlsx::TextMeaning::Text) {
            const std::wstring owned(text);
            Run([owned](Office& o, const Reference<css::table::XCell>& cell) {
                const xlsx::CellText date = xlsx::ReadCellText(owned, DateSystemOf(o));
                if (date.meaning == xlsx::TextMeaning::Text) {
                    Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->setString(ToOu(owned));
                    return;
                }
                cell->setValue(date.value);
                if (IsGeneral(o, cell)) SetFormat(o, cell, xlsx::FormatCodeFor(date));
            });
        } else if (text.empty()) {
            Run([](Office&, const Reference<css::table::XCell>& cell) {
                cell->setFormula(OUString());
            });
        } else {
            const OUString value = ToOu(text);
            Run([value](Office&, const Reference<css::table::XCell>& cell) {
                Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->setString(value);
            });
        }
    }

    excel::Variant GetValue2() override {
        struct Read {
            excel::Variant::Kind kind;
            double number;
            OUString text;
        };
        const Read read = Run([](Office&, const Reference<css::table::XCell>& cell) {
            using Kind = excel::Variant::Kind;
            const OUString text =
                Reference<css::text::XTextRange>(cell, UNO_QUERY_THROW)->getString();
            switch (cell->getType()) {
                case css::table::CellContentType_VALUE:
                    return Read{Kind::Number, cell->getValue(), text};
                case css::table::CellContentType_TEXT:
                    return Read{Kind::Text, 0.0, text};
                case css::table::CellContentType_FORMULA: {
                    if (cell->getError() != 0) return Read{Kind::Error, 0.0, text};
                    sal_Int32 type = 0;
                    Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
                        ->getPropertyValue("FormulaResultType2") >>= type;
                    if (type == css::sheet::FormulaResult::VALUE)
                        return Read{Kind::Number, cell->getValue(), text};
                    if (type == css::sheet::FormulaResult::ERROR)
                        return Read{Kind::Error, 0.0, text};
                    return Read{Kind::Text, 0.0, text};
                }
                default:
                    return Read{Kind::Empty, 0.0, OUString()};
            }
        });
        excel::Variant v;
        v.kind = read.kind;
        v.number = read.number;
        v.text = ToWide(read.text);
        return v;
    }

    void PutValue2(std::int32_t value) override {
        Run([value](Office&, const Reference<css::table::XCell>& cell) {
            cell->setValue(static_cast<double>(value));
        });
    }

    std::wstring GetNumberFormat() override {
        const OUString code = Run([](Office& o, const Reference<css::table::XCell>& cell) {
            return IsGeneral(o, cell) ? OUString("General") : FormatString(o, cell);
        });
        return ToWide(code);
    }

    void PutNumberFormat(std::wstring_view text) override {
        const std::string code = platform::WideToUtf8(text);
        Run([code](Office& o, const Reference<css::table::XCell>& cell) {
            SetFormat(o, cell, code);
        });
    }

    std::int32_t Column() override { return column_; }
    std::int32_t Row() override { return row_; }

  private:
    // Format codes are written with English keywords ("YYYY", not "JJJJ").
    static css::lang::Locale English() { return css::lang::Locale("en", "US", ""); }

    static Reference<css::util::XNumberFormats> Formats(Office& o) {
        return Reference<css::util::XNumberFormatsSupplier>(o.document, UNO_QUERY_THROW)
            ->getNumberFormats();
    }

    static sal_Int32 FormatKey(const Reference<css::table::XCell>& cell) {
        sal_Int32 key = 0;
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
            ->getPropertyValue("NumberFormat") >>= key;
        return key;
    }

    static css::lang::Locale LocaleOf(Office& o, sal_Int32 key) {
        css::lang::Locale locale;
        Formats(o)->getByKey(key)->getPropertyValue("Locale") >>= locale;
        return locale;
    }

    // The cell has its locale's standard format: nobody chose one.
    static bool IsGeneral(Office& o, const Reference<css::table::XCell>& cell) {
        const sal_Int32 key = FormatKey(cell);
        Reference<css::util::XNumberFormatTypes> types(Formats(o), UNO_QUERY_THROW);
        return key == types->getStandardIndex(LocaleOf(o, key));
    }

    static OUString FormatString(Office& o, const Reference<css::table::XCell>& cell) {
        OUString code;
        Formats(o)->getByKey(FormatKey(cell))->getPropertyValue("FormatString") >>= code;
        return code;
    }

    // The cell shown with `code`. The format keeps its English locale, so
    // that the cell shows the record's text ("25.010") on any desktop.
    static void SetFormat(Office& o, const Reference<css::table::XCell>& cell,
                          const std::string& code) {
        const Reference<css::util::XNumberFormats> formats = Formats(o);
        const OUString english = ToOu(std::string_view(code));
        sal_Int32 key = formats->queryKey(english, English(), false);
        if (key == -1) key = formats->addNew(english, English());
        Reference<css::beans::XPropertySet>(cell, UNO_QUERY_THROW)
            ->setPropertyValue("NumberFormat", Any(key));
    }

    // Dates count from the document's null date: 30.12.1899, or 01.01.1904
    // in a workbook saved with the 1904 date system.
    static platform::xlsx::DateSystem DateSystemOf(Office& o) {
        css::util::Date nullDate;
        Reference<css::beans::XPropertySet>(o.document, UNO_QUERY_THROW)
            ->getPropertyValue("NullDate") >>= nullDate;
        return nullDate.Year == 1904 ? platform::xlsx::DateSystem::From1904
                                     : platform::xlsx::DateSystem::From1900;
    }

    SessionPtr session_;
    OUString sheet_;
    std::int32_t row_;
    std::int32_t column_;
};

class CalcWorksheet : public excel::Worksheet {
  public:
    CalcWorksheet(SessionPtr session, OUString name)
        : session_(std::move(session)), name_(std::move(name)) {}

    void Activate() override {
        session_->Document();
        const OUString name = name_;
        session_->Call(session_->options().callLimit, [name](Office& o) {
            Reference<css::sheet::XSpreadsheetView> view(o.document->getCurrentController(),
                                                         UNO_QUERY_THROW);
            view->setActiveSheet(Session::Sheet(o, name));
        });
    }

    std::unique_ptr<excel::Range> GetRange(std::wstring_view address) override {
        const auto cell = platform::xlsx::ParseCellAddress(address);
        if (!cell) {
            throw AutomationError(L"\"" + std::wstring(address) +
                                  L"\" is not the address of a cell (such as B7).");
        }
        return std::make_unique<CalcRange>(session_, name_, cell->row, cell->column);
    }

  private:
    SessionPtr session_;
    OUString name_;
};

class CalcWorksheets : public excel::Worksheets {
  public:
    explicit CalcWorksheets(SessionPtr session) : session_(std::move(session)) {}

    std::shared_ptr<excel::Worksheet> Item(std::wstring_view name) override {
        session_->Document();
        const OUString wanted = ToOu(name);
        const std::vector<OUString> names =
            session_->Call(session_->options().callLimit, [wanted](Office& o) {
                Reference<css::sheet::XSpreadsheetDocument> document(o.document, UNO_QUERY_THROW);
                Reference<css::sheet::XSpreadsheets> sheets = document->getSheets();
                if (sheets->hasByName(wanted)) return std::vector<OUString>{};
                const Sequence<OUString> all = sheets->getElementNames();
                return std::vector<OUString>(all.begin(), all.end());
            });
        if (!names.empty()) {
            std::wstring list;
            for (const OUString& s : names)
                list += (list.empty() ? L"\"" : L", \"") + ToWide(s) + L"\"";
            throw AutomationError(L"The workbook " + session_->path() + L" has no sheet named \"" +
                                  std::wstring(name) + L"\" (key sheet); its sheets are " + list +
                                  L".");
        }
        return std::make_shared<CalcWorksheet>(session_, wanted);
    }

  private:
    SessionPtr session_;
};

class CalcWorkbook : public excel::Workbook {
  public:
    explicit CalcWorkbook(SessionPtr session) : session_(std::move(session)) {}

    std::shared_ptr<excel::Worksheets> GetWorksheets() override {
        return std::make_shared<CalcWorksheets>(session_);
    }
    void Save() override { session_->Save(); }

  private:
    SessionPtr session_;
};

class CalcWorkbooks : public excel::Workbooks {
  public:
    explicit CalcWorkbooks(SessionPtr session) : session_(std::move(session)) {}

    std::shared_ptr<excel::Workbook> Open(std::wstring_view fileName) override {
        session_->Open(std::wstring(fileName));
        return std::make_shared<CalcWorkbook>(session_);
    }
    void Close() override { session_->CloseDocument(); }

  private:
    SessionPtr session_;
};

class CalcApplication : public excel::Application {
  public:
    explicit CalcApplication(CalcOptions options)
        : session_(std::make_shared<Session>(std::move(options))) {}

    void PutVisible(bool visible) override { session_->SetVisible(visible); }
    void WhenStarted(std::function<void()> started) override {
        session_->SetNotice(std::move(started));
    }
    void PutInteractive(bool interactive) override { session_->SetInteractive(interactive); }
    void PutUserControl(bool userControl) override { session_->SetUserControl(userControl); }

    std::shared_ptr<excel::Workbooks> GetWorkbooks() override {
        return std::make_shared<CalcWorkbooks>(session_);
    }

    // The cell the operator has selected: the first cell of the selection.
    std::unique_ptr<excel::Range> ActiveCell() override {
        session_->Document();
        struct Where {
            OUString sheet;
            sal_Int32 row = -1;
            sal_Int32 column = -1;
        };
        const Where where = session_->Call(session_->options().callLimit, [](Office& o) {
            Reference<css::view::XSelectionSupplier> view(o.document->getCurrentController(),
                                                          UNO_QUERY_THROW);
            const Any selection = view->getSelection();
            css::table::CellRangeAddress address;
            Reference<css::sheet::XCellRangeAddressable> range(selection, UNO_QUERY);
            Reference<css::sheet::XSheetCellRanges> ranges(selection, UNO_QUERY);
            if (range.is()) {
                address = range->getRangeAddress();
            } else if (ranges.is() && ranges->getRangeAddresses().getLength() > 0) {
                address = ranges->getRangeAddresses()[0];
            } else {
                return Where{};
            }
            Reference<css::sheet::XSpreadsheetDocument> document(o.document, UNO_QUERY_THROW);
            Reference<css::container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
            Reference<css::container::XNamed> sheet(sheets->getByIndex(address.Sheet),
                                                    UNO_QUERY_THROW);
            return Where{sheet->getName(), address.StartRow, address.StartColumn};
        });
        if (where.row < 0) throw AutomationError(L"No cell is selected in LibreOffice Calc.");
        return std::make_unique<CalcRange>(session_, where.sheet, where.row + 1, where.column + 1);
    }

    void Quit() override { session_->Quit(); }

  private:
    SessionPtr session_;
};

}  // namespace

CalcOptions StationCalcOptions(const std::string& station) {
    CalcOptions options;
    options.officeProgram = KARVELO_OFFICE_PROGRAM;
    std::string name = "karvelo-" + std::to_string(::getuid()) + "-";
    for (char c : station) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    options.pipeName = name;
    // The window goes on while the office starts.
    options.background = true;
    return options;
}

excel::ApplicationFactory CalcFactory(CalcOptions options) {
    return [options](std::wstring_view progId) -> std::shared_ptr<excel::Application> {
        if (progId != L"Excel.Application") return nullptr;
        return std::make_shared<CalcApplication>(options);
    };
}

}  // namespace karvelo::exports::calc

bool karvelo_calc_factory(const char* station, karvelo::exports::excel::ApplicationFactory* factory,
                          std::string* problem) {
    using namespace karvelo::exports::calc;
    const CalcOptions options = StationCalcOptions(station == nullptr ? "" : station);
    const std::string soffice = options.officeProgram + "/soffice";
    if (::access(soffice.c_str(), X_OK) != 0) {
        if (problem != nullptr) *problem = "LibreOffice is not installed (no " + soffice + ")";
        return false;
    }
    // An office built without windows (Debian's -nogui packages) cannot show
    // the workbook to the operator. Calc's own part counts too: the -nogui
    // Calc beside an office with windows lacks its window parts (libscuilo),
    // and that office ends as soon as it shows a workbook.
    std::error_code error;
    bool windows = false;
    for (const auto& entry : std::filesystem::directory_iterator(options.officeProgram, error)) {
        if (entry.path().filename().string().rfind("libvclplug_", 0) == 0) windows = true;
    }
    windows = windows && std::filesystem::exists(options.officeProgram + "/libscuilo.so", error);
    if (!windows) {
        if (problem != nullptr) {
            *problem =
                "the LibreOffice installed has no windows (a -nogui package): it cannot "
                "show the workbook";
        }
        return false;
    }
    *factory = CalcFactory(options);
    return true;
}
