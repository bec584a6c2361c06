/*
 * Starts a PgBouncer process in transaction pooling mode, listening on loopback and forwarding to
 * a PostgresServer, for tests that connect through a pool. Start writes a user list and an ini
 * into the object's own TempDir, picks a free port, forks the program and polls until a TCP
 * connect succeeds. It tries up to five ports, because a port found free can be taken before
 * PgBouncer binds it. The destructor body sends SIGTERM and reaps the process before the dir_
 * member is destroyed, so the folder goes only after the process has ended.
 */
#pragma once
// A private PgBouncer in front of a test PostgreSQL server (postgres_server.h):
// transaction pooling, as a plant with many benches runs it, on 127.0.0.1 on a
// free port, with `serverConnections` connections to the server at most.
// Gone with the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace karvelo::testing {

class PgBouncer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/pgbouncer";

    // Null with `problem` set when there is none here (not installed, or it
    // would not start: then with its log).
    static std::unique_ptr<PgBouncer> Start(const PostgresServer& server, int serverConnections,
                                            std::string& problem) {
        if (access(kProgram, X_OK) != 0) {
            problem = "PgBouncer is not installed (no " + std::string(kProgram) + ")";
            return nullptr;
        }
        // new rather than std::make_unique, because the constructor is private.
        std::unique_ptr<PgBouncer> bouncer(new PgBouncer());
        TempDir& dir = bouncer->dir_;
        // PgBouncer refuses to run as root: then as `postgres` (or `nobody`).
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (pw == nullptr) pw = getpwnam("nobody");
            if (pw == nullptr || chown(dir.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                problem = "running as root and cannot hand PgBouncer's folder to another user";
                return nullptr;
            }
            bouncer->uid_ = pw->pw_uid;
            bouncer->gid_ = pw->pw_gid;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            bouncer->port_ = FreePort();
            // Rewritten on each attempt, with the same content each time.
            dir.Write("userlist.txt", std::string("\"") + PostgresServer::kUser + "\" \"" +
                                          PostgresServer::kPassword + "\"\n");
            // default_pool_size caps the connections to the server at serverConnections; the log
            // goes into the temporary folder, where the failure message reads it.
            dir.Write("pgbouncer.ini",
                      "[databases]\n" + std::string(PostgresServer::kDatabase) +
                          " = host=127.0.0.1 port=" + std::to_string(server.port()) +
                          " dbname=" + PostgresServer::kDatabase +
                          "\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " +
                          std::to_string(bouncer->port_) +
                          "\nunix_socket_dir =\nauth_type = scram-sha-256\nauth_file = " +
                          dir.file("userlist.txt") +
                          "\npool_mode = transaction\ndefault_pool_size = " +
                          std::to_string(serverConnections) +
                          "\nmin_pool_size = 0\nreserve_pool_size = 0\nmax_client_conn = 200"
                          "\nlogfile = " +
                          dir.file("pgbouncer.log") + "\n");
            bouncer->pid_ = bouncer->Spawn({kProgram, dir.file("pgbouncer.ini")});
            // Kill before the next attempt, so that a failed start does not leave a process
            // behind.
            if (bouncer->WaitUntilListening()) return bouncer;
            bouncer->Kill();
        }
        // The log of the last attempt only, since each attempt uses the same file.
        problem = "PgBouncer did not start; its log:\n" + dir.Read("pgbouncer.log");
        return nullptr;
    }

    ~PgBouncer() { Kill(); }
    PgBouncer(const PgBouncer&) = delete;
    PgBouncer& operator=(const PgBouncer&) = delete;

    int port() const { return port_; }
    // The bench's connection string, through the pool.
    std::string ConnectionString() const {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " dbname=" + PostgresServer::kDatabase + " user=" + PostgresServer::kUser +
               " password=" + PostgresServer::kPassword + " connect_timeout=5";
    }

  private:
    PgBouncer() = default;

    // The group is dropped before the user, because after setuid the child could no longer change
    // its group. 126 means the switch failed and 127 means execv failed. A failed fork returns -1,
    // which WaitUntilListening treats as ended.
    pid_t Spawn(const std::vector<std::string>& argv) const {
        const pid_t pid = fork();
        if (pid == 0) {
            if (uid_ != 0 && (setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        return pid;
    }

    // Until a TCP connection to the port succeeds, or the program ended.
    bool WaitUntilListening() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (pid_ <= 0) return false;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;  // gone: its number may soon be another process's
                return false;
            }
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(port_));
            const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (up) return true;
            // 20 ms between connection attempts.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Idempotent: pid_ becomes -1 after the blocking waitpid has reaped the child.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Binding to port 0 lets the kernel choose a port, and getsockname reads it back. After close
    // the port is free but unreserved, hence the retries in Start. Returns -1 on failure.
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        int port = -1;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
        close(fd);
        return port;
    }

    TempDir dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    // Spawn switches user only when this is non-zero.
    uid_t uid_ = 0;  // 0: as this process's user
    gid_t gid_ = 0;
};

}  // namespace karvelo::testing
