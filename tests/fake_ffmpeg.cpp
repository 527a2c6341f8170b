// Stand-in encoder for tests that a real ffmpeg cannot show (stop phases,
// refusals, long or odd console text). It prints what ffmpeg prints where the
// program looks: a banner whose last line names "libpostproc", progress lines
// with "size=" and " time=HH:MM:SS.cc", and it reads "q" from its input.
//
// FAKE_FFMPEG_MODE (default "quit-on-q"):
//   quit-on-q      banner, a progress line every FAKE_FFMPEG_PERIOD_MS (200)
//                  until a "q" (or SIGINT, ffmpeg's other polite stop)
//                  arrives; then a summary line and exit 0. SIGTERM ends it
//                  with 255 like ffmpeg.
//   ignore-q       as quit-on-q but "q" and SIGINT are ignored; SIGTERM ends
//                  it (255).
//   never-end      ignores "q", SIGINT and SIGTERM; only SIGKILL ends it, or a "q"
//                  once the file FAKE_FFMPEG_RELEASE exists.
//   exit:N         banner, one progress line, an error line, exit with N.
//   progress:N     banner, N progress lines 100 ms apart, exit 0 (a join).
//   print-file:P   prints the file P unchanged and exits 0 (device listings).
//   flood:N        banner, then N characters of text in chunks of 500 about
//                  20 ms apart, then behaves as quit-on-q.
//   sleep:MS       prints one line, sleeps MS milliseconds, exits 0.
//   echo-args      prints each argument on a line of its own as "[arg]",
//                  exits 0 (shows how a command string was split).
//   real           runs the real encoder (FAKE_FFMPEG_REAL, else "ffmpeg" on
//                  the PATH) with the same arguments: a real recording whose
//                  calls FAKE_FFMPEG_CALLS can count.
//   real-hide-loopback
//                  as real, but a device listing lists only the microphone
//                  "test-mic", as if the system-sound source were not there.
//
// Other variables:
//   FAKE_FFMPEG_LOG=PATH       appends one line per event: "start PID",
//                              "q", "term", "exit N".
//   FAKE_FFMPEG_CALLS=PATH     appends the arguments of every call, joined by
//                              spaces, one call a line (in every mode).
//   FAKE_FFMPEG_WRITE_OUTPUT=1 writes a small file at the last argument
//                              (the output file of a recording or join).
//   FAKE_FFMPEG_FIRST_MS=MS    delay before the first progress line (a sound
//                              server that starts slowly).
//   FAKE_FFMPEG_PERIOD_MS=MS   progress period of quit-on-q/ignore-q.
//   FAKE_FFMPEG_VERSION=V      "-version" prints "ffmpeg version V ..." and exits
//                              0 in every mode (an old encoder at start);
//                              unset, the stand-in modes say "5.1-fake".
//   FAKE_FFMPEG_LISTING=PATH   a device listing command ("-sources" or
//                              "-list_devices" among the arguments) prints
//                              the file PATH and exits 0, whatever the mode
//                              (a recording started after its listing).
// A safety limit of 120 s ends every stand-in mode (not the real encoder
// behind "real"), so a broken test leaves nothing.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t gotTerm = 0;
volatile std::sig_atomic_t gotInt = 0;
const char *logPath = nullptr;

void onTerm(int) {
    gotTerm = 1;
}

void onInt(int) {
    gotInt = 1;
}

void logEvent(const std::string &event) {
    if (!logPath)
        return;
    if (FILE *f = std::fopen(logPath, "a")) {
        std::fprintf(f, "%s\n", event.c_str());
        std::fclose(f);
    }
}

int envInt(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

void out(const std::string &text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void banner() {
    out("ffmpeg version 5.1-fake Copyright (c) 2000-2022 the FFmpeg developers\n"
        "  built with gcc 12 (Debian 12.2.0-14)\n"
        "  libavutil      57. 28.100 / 57. 28.100\n"
        "  libavcodec     59. 37.100 / 59. 37.100\n"
        "  libavformat    59. 27.100 / 59. 27.100\n"
        "  libpostproc    56.  6.100 / 56.  6.100\n");
}

void progress(int tenths) {
    const int frames = tenths * 3;
    const int cs = (tenths % 10) * 10;
    const int s = tenths / 10;
    char line[200];
    std::snprintf(
        line, sizeof line,
        "frame=%5d fps= 30 q=-1.0 size=%8dkB time=%02d:%02d:%02d.%02d bitrate= 512.0kbits/s "
        "speed=   1x    \r",
        frames, 16 + tenths * 6, s / 3600, (s / 60) % 60, s % 60, cs);
    out(line);
}

// Waits up to ms for input; true when a "q" arrived.
bool waitForQ(int ms) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int r = ::poll(&pfd, 1, ms);
    if (r <= 0 || !(pfd.revents & (POLLIN | POLLHUP)))
        return false;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
        // Input closed: keep going like ffmpeg, but do not spin on it.
        ::usleep(ms * 1000);
        return false;
    }
    bool q = false;
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == 'q') {
            logEvent("q");
            q = true;
        }
    return q;
}

// Copies an open file to standard output and closes it.
void pour(FILE *f) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        std::fwrite(buf, 1, n, stdout);
    std::fclose(f);
}

int finish(int code) {
    logEvent("exit " + std::to_string(code));
    return code;
}

using Clock = std::chrono::steady_clock;

// Progress until "q" (if honoured) or SIGTERM (if not ignored).
int recordLoop(bool honourQ) {
    const int period = envInt("FAKE_FFMPEG_PERIOD_MS", 200);
    const int first = envInt("FAKE_FFMPEG_FIRST_MS", 0);
    const auto begin = Clock::now();
    auto nextProgress = begin + std::chrono::milliseconds(first);
    while (Clock::now() - begin < std::chrono::seconds(120)) {
        if (gotTerm) {
            logEvent("term");
            out("Exiting normally, received signal 15.\n");
            return finish(255);
        }
        const auto now = Clock::now();
        if (now >= nextProgress) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                now - begin - std::chrono::milliseconds(first))
                                .count();
            progress(static_cast<int>(ms / 100));
            nextProgress += std::chrono::milliseconds(period);
        }
        // A "q" sent along with the signal is read so that one stop request
        // shows as one "q", however it arrived. It may still be on its way:
        // the program's write is buffered until its event loop runs, the
        // signal is not, so it is given a moment to arrive.
        bool stopAsked = false;
        if (honourQ && gotInt) {
            if (!waitForQ(250))
                logEvent("int");
            stopAsked = true;
        } else {
            stopAsked = waitForQ(10) && honourQ;
        }
        if (stopAsked) {
            out("\n[out#0] video:100kB audio:10kB muxing overhead: 1.0%\n");
            return finish(0);
        }
    }
    return finish(1);
}
} // namespace

int main(int argc, char **argv) {
    logPath = std::getenv("FAKE_FFMPEG_LOG");
    const std::string mode =
        std::getenv("FAKE_FFMPEG_MODE") ? std::getenv("FAKE_FFMPEG_MODE") : "quit-on-q";
    // The version question of every start is answered before anything is
    // logged or counted; a real encoder behind the stand-in answers itself.
    const char *version = std::getenv("FAKE_FFMPEG_VERSION");
    const bool real = mode == "real" || mode == "real-hide-loopback";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-version" && (version || !real)) {
            std::printf("ffmpeg version %s Copyright (c) 2000-2022 the FFmpeg developers\n"
                        "built with gcc 12 (Debian 12.2.0-14)\n",
                        version ? version : "5.1-fake");
            std::fflush(stdout);
            return 0;
        }
    }
    logEvent("start " + std::to_string(::getpid()));

    struct sigaction sa {};
    sa.sa_handler = mode == "never-end" ? SIG_IGN : onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    struct sigaction si {};
    si.sa_handler = mode == "never-end" || mode == "ignore-q" ? SIG_IGN : onInt;
    sigaction(SIGINT, &si, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::string(argv[i]) == "-sources" ||
                  std::string(argv[i]) == "-list_devices";
    if (const char *callsPath = std::getenv("FAKE_FFMPEG_CALLS")) {
        if (FILE *f = std::fopen(callsPath, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(f, i > 1 ? " %s" : "%s", argv[i]);
            std::fputc('\n', f);
            std::fclose(f);
        }
    }

    if (mode == "real" || mode == "real-hide-loopback") {
        if (listing && mode == "real-hide-loopback") {
            std::fputs("Auto-detected sources for pulse:\n"
                       "* test-mic [TestMicrophone] (none)\n",
                       stdout);
            std::fflush(stdout);
            return finish(0);
        }
        const char *real = std::getenv("FAKE_FFMPEG_REAL");
        argv[0] = const_cast<char *>(real && *real ? real : "ffmpeg");
        ::execvp(argv[0], argv);
        out(std::string("fake_ffmpeg: cannot run ") + argv[0] + ": " + std::strerror(errno) + "\n");
        return finish(127);
    }
    // A device listing names a device last, not a file to write.
    if (argc > 1 && std::getenv("FAKE_FFMPEG_WRITE_OUTPUT") && !listing) {
        if (FILE *f = std::fopen(argv[argc - 1], "wb")) {
            std::fputs("fake encoder output\n", f);
            std::fclose(f);
        }
    }

    if (const char *listingFile = std::getenv("FAKE_FFMPEG_LISTING")) {
        if (listing) {
            if (FILE *f = std::fopen(listingFile, "rb"))
                pour(f);
            std::fflush(stdout);
            return finish(0);
        }
    }

    if (mode == "quit-on-q") {
        banner();
        return recordLoop(true);
    }
    if (mode == "ignore-q") {
        banner();
        return recordLoop(false);
    }
    if (mode == "never-end") {
        banner();
        const auto begin = Clock::now();
        const char *release = std::getenv("FAKE_FFMPEG_RELEASE");
        while (Clock::now() - begin < std::chrono::seconds(120)) {
            if (waitForQ(100) && release && ::access(release, F_OK) == 0)
                return finish(0);
        }
        return finish(1);
    }
    if (mode.rfind("exit:", 0) == 0) {
        banner();
        progress(5);
        out("\nvirtual-audio-capturer: Input/output error\n");
        return finish(std::atoi(mode.c_str() + 5));
    }
    if (mode.rfind("progress:", 0) == 0) {
        banner();
        const int n = std::atoi(mode.c_str() + 9);
        for (int i = 1; i <= n; ++i) {
            progress(i * 10);
            ::usleep(100 * 1000);
        }
        out("\n");
        return finish(0);
    }
    if (mode.rfind("print-file:", 0) == 0) {
        FILE *f = std::fopen(mode.c_str() + 11, "rb");
        if (!f) {
            out(std::string("cannot open ") + (mode.c_str() + 11) + ": " + std::strerror(errno) +
                "\n");
            return finish(1);
        }
        pour(f);
        std::fflush(stdout);
        return finish(0);
    }
    if (mode.rfind("flood:", 0) == 0) {
        banner();
        int left = std::atoi(mode.c_str() + 6);
        while (left > 0) {
            const int n = left < 500 ? left : 500;
            out(std::string(n - 1, 'x') + "\n");
            left -= n;
            ::usleep(20 * 1000);
        }
        return recordLoop(true);
    }
    if (mode.rfind("sleep:", 0) == 0) {
        out("sleeping\n");
        ::usleep(std::atoi(mode.c_str() + 6) * 1000);
        return finish(0);
    }
    if (mode == "echo-args") {
        for (int i = 1; i < argc; ++i)
            std::printf("[%s]\n", argv[i]);
        std::fflush(stdout);
        return finish(0);
    }
    out("fake_ffmpeg: unknown FAKE_FFMPEG_MODE " + mode + "\n");
    return finish(2);
}
