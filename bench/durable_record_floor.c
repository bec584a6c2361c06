/* The floor under any program that keeps durable records of Sylvac duplex
 * gauges: only the system calls a record cannot do without. Per round: the
 * request to each gauge, the closing wait, a poll and a read of each reply,
 * the record appended to a journal file and synced, the CSV line appended and
 * synced, the pause after the round. No parsing beyond the reply's number, no
 * window, no threads. station_cpu_bench runs it beside the station and the
 * Python scripts, with the same waits (200 ms closing wait, 200 ms read
 * time-out, 200 ms pause).
 *
 * Usage: durable_record_floor OUT.csv JOURNAL PORT [PORT ...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kMaxGauges = 10, kReplyMax = 32, kLineMax = 512 };

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

static int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

/* Reads one reply up to its '\r' within 200 ms; its length, or 0. */
static size_t ReadReply(int fd, char* reply) {
    size_t got = 0;
    while (got < kReplyMax - 1) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) return 0;
        const ssize_t n = read(fd, reply + got, kReplyMax - 1 - got);
        if (n <= 0) return 0;
        got += (size_t)n;
        if (reply[got - 1] == '\r') {
            reply[got - 1] = '\0';
            return got - 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4 || argc - 3 > kMaxGauges) {
        fprintf(stderr, "usage: %s OUT.csv JOURNAL PORT [PORT ...]\n", argv[0]);
        return 2;
    }
    const int gauges = argc - 3;
    int tty[kMaxGauges];
    for (int g = 0; g < gauges; ++g) {
        tty[g] = open(argv[3 + g], O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty[g] < 0) {
            perror(argv[3 + g]);
            return 1;
        }
        struct termios t;
        if (tcgetattr(tty[g], &t) == 0) {
            cfmakeraw(&t);
            cfsetspeed(&t, B4800);
            tcsetattr(tty[g], TCSANOW, &t);
        }
    }
    const int csv = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const int journal = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (csv < 0 || journal < 0) {
        perror("open");
        return 1;
    }
    unsigned long long number = 0;
    for (;;) {
        for (int g = 0; g < gauges; ++g) {
            WriteAll(tty[g], "?\r", 2);
            SleepMs(200); /* closing wait */
        }
        char line[kLineMax];
        const time_t now = time(NULL);
        struct tm local;
        localtime_r(&now, &local);
        int used = (int)strftime(line, sizeof line, "%d.%m.%Y;%H:%M:%S", &local);
        int values = 0;
        for (int g = 0; g < gauges; ++g) {
            char reply[kReplyMax];
            const size_t n = ReadReply(tty[g], reply);
            if (n > 0) ++values;
            used += snprintf(line + used, sizeof line - (size_t)used, ";%.3f",
                             n > 0 ? strtod(reply, NULL) : 0.0);
        }
        used += snprintf(line + used, sizeof line - (size_t)used, "\r\n");
        if (values > 0) {
            /* The journal has the record before the CSV file does. */
            char entry[kLineMax + 32];
            const int e = snprintf(entry, sizeof entry, "%llu;%s", ++number, line);
            if (WriteAll(journal, entry, (size_t)e) != 0 || fdatasync(journal) != 0 ||
                WriteAll(csv, line, (size_t)used) != 0 || fdatasync(csv) != 0) {
                perror("record");
                return 1;
            }
        }
        SleepMs(200); /* pause after the round */
    }
}
