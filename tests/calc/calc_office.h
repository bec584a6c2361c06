/*
 * Starts a headless office on a private pipe and profile, or attaches to one already answering on
 * a pipe, and looks into its open spreadsheet documents through a UNO bridge of the test process.
 * Construction bootstraps a local component context from the office program's fundamentalrc. Start
 * spawns soffice in a process group of its own and polls Connect until the pipe answers. Connect
 * resolves the remote component context and keeps a Desktop reference, which Document uses to find
 * a loaded model by its file URL. The static helpers then act on that model, and Stop asks the
 * desktop to terminate before killing the whole process group.
 */
#pragma once
// An office as the Calc tests see it: started on a private pipe and profile,
// or one already answering on a pipe (the station's), looked into through a
// UNO connection of the test's own.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

#include "export/calc/calc_application.h"
#include "export/excel_export.h"
#include "platform/text_encoding.h"
#include "support/temp_dir.h"

extern char** environ;

namespace karvelo::testing {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

// The explicit length keeps embedded NUL bytes instead of ending the string at the first one; the
// bytes are read as UTF-8.
inline rtl::OUString Ou(const std::string& s) {
    return rtl::OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}

class Office {
  public:
    // A headless office of the test's own on a private pipe and profile, to
    // be started with Start().
    explicit Office(const TempDir& home, const std::string& pipe = "suite") {
        options_.officeProgram = KARVELO_OFFICE_PROGRAM;
        // The pid keeps test processes using the same suffix apart: pid 4321 with the default
        // gives "karvelo-calc-test-4321-suite".
        options_.pipeName = "karvelo-calc-test-" + std::to_string(::getpid()) + "-" + pipe;
        options_.profileUrl = "file://" + home.file("profile");
        options_.headless = true;
        options_.callLimit = std::chrono::seconds(2);
        // Runs after officeProgram is set, because Bootstrap reads fundamentalrc from that
        // directory.
        Bootstrap();
    }

    // Whatever office answers on `pipeName` (one the station started).
    explicit Office(const std::string& pipeName) {
        options_.officeProgram = KARVELO_OFFICE_PROGRAM;
        options_.pipeName = pipeName;
        // This form leaves process_ at 0, so Signal does nothing, and Stop reaches that office
        // only through the desktop's terminate.
        Bootstrap();
    }

    const exports::calc::CalcOptions& options() const { return options_; }

    // Starts the office as the station would, and waits until it answers.
    bool Start() {
        const std::string soffice = options_.officeProgram + "/soffice";
        std::vector<std::string> args{
            soffice,
            "--accept=pipe,name=" + options_.pipeName + ";urp;StarOffice.ComponentContext",
            "--norestore",
            "--nologo",
            "--nodefault",
            "--headless",
            "-env:UserInstallation=" + options_.profileUrl};
        // The pointers refer into `args`, which must outlive the spawn call; the trailing nullptr
        // ends the list as exec requires.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Process group 0 makes the child lead a new group whose id equals its pid, so Signal
        // reaches soffice and everything it forks with kill(-pid).
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int error =
            ::posix_spawn(&process_, soffice.c_str(), nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // Polls every 100 ms until the office accepts on its pipe; after 90 s it returns false and
        // leaves the child running, which Stop still kills and reaps.
        while (std::chrono::steady_clock::now() < deadline) {
            if (Connect()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Ends the office this suite started and whatever answers on its pipe.
    void Stop() {
        // Reconnects instead of trusting desktop_, so terminate goes over a fresh bridge; UNO
        // exceptions from it are swallowed because SIGKILL follows either way.
        if (Connect()) {
            try {
                desktop_->terminate();
            } catch (const css::uno::Exception&) {
            }
        }
        desktop_.clear();
        Signal(SIGKILL);
    }

    void Signal(int signal) {
        // A value of 0 means this object started nothing, or has already reaped the process.
        if (process_ <= 0) return;
        ::kill(-process_, signal);
        // Only SIGKILL is waited for, as it surely ends the leader; resetting process_ keeps a
        // second Stop from signalling a reused pid.
        if (signal == SIGKILL) {
            ::waitpid(process_, nullptr, 0);
            process_ = 0;
        }
    }

    // Each call builds a new resolver and bridge and replaces desktop_; any UNO exception,
    // including no office on the pipe, yields false.
    bool Connect() {
        try {
            Reference<css::bridge::XUnoUrlResolver> resolver =
                css::bridge::UnoUrlResolver::create(context_);
            Reference<css::uno::XComponentContext> remote(
                resolver->resolve(
                    Ou("uno:pipe,name=" + options_.pipeName + ";urp;StarOffice.ComponentContext")),
                UNO_QUERY_THROW);
            desktop_ = css::frame::Desktop::create(remote);
            return true;
        } catch (const css::uno::Exception&) {
            return false;
        }
    }

    // The document the office holds for `path`.
    Reference<css::frame::XModel> Document(const std::string& path) {
        // Connects on first use and returns an empty reference when no office answers.
        if (!desktop_.is() && !Connect()) return {};
        OUString url;
        // Loaded documents report file URLs, so the path is converted first; the match below is
        // exact string equality.
        osl::FileBase::getFileURLFromSystemPath(Ou(path), url);
        Reference<css::container::XEnumeration> open =
            desktop_->getComponents()->createEnumeration();
        while (open->hasMoreElements()) {
            // Components that are not models query to an empty reference and are skipped.
            Reference<css::frame::XModel> model(open->nextElement(), UNO_QUERY);
            if (model.is() && model->getURL() == url) return model;
        }
        return {};
    }

    static Reference<css::table::XCellRange> Cell(const Reference<css::frame::XModel>& document,
                                                  const std::string& address) {
        Reference<css::sheet::XSpreadsheetDocument> sheets(document, UNO_QUERY_THROW);
        // Always looks on the sheet named "Tabelle1"; this throws if the document is not a
        // spreadsheet or has no such sheet.
        Reference<css::table::XCellRange> sheet(sheets->getSheets()->getByName("Tabelle1"),
                                                UNO_QUERY_THROW);
        // getCellRangeByName accepts a range such as "A1:B2" as well as a single cell.
        return sheet->getCellRangeByName(Ou(address));
    }

    // What the operator does: clicks a cell.
    static void Select(const Reference<css::frame::XModel>& document, const std::string& address) {
        Reference<css::view::XSelectionSupplier> view(document->getCurrentController(),
                                                      UNO_QUERY_THROW);
        view->select(css::uno::Any(Cell(document, address)));
    }

    // The selected cell as "C8".
    static std::string Selected(const Reference<css::frame::XModel>& document) {
        Reference<css::view::XSelectionSupplier> view(document->getCurrentController(),
                                                      UNO_QUERY_THROW);
        Reference<css::sheet::XCellRangeAddressable> range(view->getSelection(), UNO_QUERY_THROW);
        const css::table::CellRangeAddress a = range->getRangeAddress();
        // CellRangeAddress is zero-based and CellAddressFromPosition one-based, so column 2, row 7
        // becomes 3, 8, giving "C8"; only the range's start is reported.
        return platform::WideToUtf8(
            exports::CellAddressFromPosition(a.StartColumn + 1, a.StartRow + 1));
    }

    static bool InputEnabled(const Reference<css::frame::XModel>& document) {
        Reference<css::awt::XWindow2> window(
            document->getCurrentController()->getFrame()->getContainerWindow(), UNO_QUERY_THROW);
        // Reports whether the container window of the document's frame is enabled to take input.
        return window->isEnabled();
    }

  private:
    void Bootstrap() {
        // The tests end offices this process holds connections to: a write to
        // one that has gone must fail, not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        // URE_BOOTSTRAP must be set before the context is bootstrapped, so the local runtime loads
        // its types and services from the office program's directory.
        rtl::Bootstrap::set("URE_BOOTSTRAP", Ou("vnd.sun.star.pathname:" + options_.officeProgram +
                                                "/fundamentalrc"));
        context_ = cppu::defaultBootstrap_InitialComponentContext();
    }

    exports::calc::CalcOptions options_;
    // Used only to create the resolver; desktop_ belongs to the remote office.
    Reference<css::uno::XComponentContext> context_;
    Reference<css::frame::XDesktop2> desktop_;
    // The pid of the spawned soffice, which is also its process group id.
    pid_t process_ = 0;
};

}  // namespace karvelo::testing
