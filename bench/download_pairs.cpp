/*
 * Runs this benchmark and another build side by side, pair after pair. Each configuration goes to
 * both builds as its own `--images`, `--delays` and `--windows` arguments, so each process prints
 * one row, which `parseRow` reads. `start` and `finish` run one pair at a time, on two displays
 * (Xvfb servers started here, or the two given) or on the inherited one. At the end, `print`
 * reports the median, minimum and maximum of each figure for A and B, and of the pair-by-pair
 * ratio A/B, over the pairs where both runs finished.
 */
#include "bench/download_pairs.h"

#include "bench/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace bench
{

namespace
{

// Each read of Xvfb's display number may wait this long, 20 seconds, before the server counts as
// not started.
constexpr int xvfbReadyMs = 20000;

// One run's figures, from the row that the benchmark prints for its one configuration:
//   platform image unit(two words) window blocks wall ms ticks CPU ms heap B held ms [note]
// A run that did not finish prints no such row.
struct Row {
    std::string platform;
    long blocks = 0;
    double wallMs = 0, cpuMs = 0, heapBytes = 0, heldMs = 0; // per block, but the longest held
    bool intact = true;
};

// Takes the first line with all fifteen words in place, the unit column being two words ("at once"
// or "2 ms"). Other lines fail: the header fails at the blocks column, and "did not finish" fails
// at the wall figure.
std::optional<Row> parseRow(const std::string &output)
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Row r;
        std::string image, unit, unitUnit, window, ms, ticks, cpuMs, bytes, heldMs;
        if (words >> r.platform >> image >> unit >> unitUnit >> window >> r.blocks >> r.wallMs >> ms >>
                ticks >> r.cpuMs >> cpuMs >> r.heapBytes >> bytes >> r.heldMs >> heldMs &&
            ms == "ms" && cpuMs == "ms" && bytes == "B" && heldMs == "ms") {
            // The only note a row can carry is "(the unit's image differs)".
            r.intact = line.find("differs") == std::string::npos;
            return r;
        }
    }
    return std::nullopt;
}

// A benchmark process started with its standard output on a pipe.
struct Run {
    pid_t pid = -1;
    int out = -1;
    std::string output;
};

// On a failed pipe both `pid` and `out` stay -1, and `finish` skips the run.
Run start(const std::string &program, const std::vector<std::string> &args, const std::string &display)
{
    Run run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return run;
    run.pid = fork();
    if (run.pid == 0) {
        // The copy on standard output loses close-on-exec, so it is the only end of the pipe that
        // the benchmark keeps.
        dup2(fds[1], STDOUT_FILENO);
        if (!display.empty()) {
            setenv("DISPLAY", display.c_str(), 1);
            // Without `WAYLAND_DISPLAY` left over from the session, the given X display is the
            // only one the child is pointed at.
            unsetenv("WAYLAND_DISPLAY");
        }
        std::vector<std::string> command{program};
        command.insert(command.end(), args.begin(), args.end());
        execute(command);
    }
    // The parent's write end must be closed, or the read end would never see end of file.
    close(fds[1]);
    run.out = fds[0];
    return run;
}

// Reads the output of both runs to its end, then waits for both to exit.
void finish(Run &x, Run &y)
{
    Run *runs[] = {&x, &y};
    pollfd ready[2];
    for (;;) {
        int open = 0;
        for (int i = 0; i < 2; ++i) {
            // `poll` ignores a negative descriptor, so a run whose output has ended drops out
            // while the other is still read.
            ready[i] = {runs[i]->out, POLLIN, 0};
            open += runs[i]->out >= 0;
        }
        if (open == 0)
            break;
        if (poll(ready, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (ready[i].fd < 0 || ready[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(ready[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                runs[i]->output.append(buffer, std::size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(runs[i]->out);
                runs[i]->out = -1;
            }
        }
    }
    // Waiting only after all output is read keeps a child from blocking on a full pipe while its
    // parent waits for it to exit.
    for (Run *run : runs) {
        if (run->out >= 0)
            close(run->out);
        if (run->pid > 0)
            waitpid(run->pid, nullptr, 0);
    }
}

// An X server of the benchmark's own, on the first free display number.
struct Display {
    pid_t pid = -1;
    std::string name;
};

void stop(const std::vector<Display> &displays)
{
    for (const Display &d : displays) {
        kill(d.pid, SIGTERM);
        waitpid(d.pid, nullptr, 0);
    }
}

std::optional<Display> startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    // Only the read end is closed on exec. Xvfb must inherit the write end to report its display
    // number there.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        // The server writes the display number it took to the descriptor once it accepts clients.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        // If Xvfb cannot be executed, the write end closes with no number written, and `startXvfb`
        // gives up once the read sees end of file.
        std::_Exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd ready{fds[0], POLLIN, 0};
    while (pid > 0 && number.find('\n') == std::string::npos && poll(&ready, 1, xvfbReadyMs) == 1) {
        char buffer[32];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    if (pid <= 0)
        return std::nullopt;
    // Xvfb writes, for example, "92\n", which gives the display ":92".
    const Display display{pid, ":" + number.substr(0, number.find('\n'))};
    // Without the newline the number is incomplete (a timeout, or the server ended), so the server
    // is stopped and nothing is returned.
    if (number.find('\n') == std::string::npos) {
        stop({display});
        return std::nullopt;
    }
    return display;
}

double loadAverage()
{
    std::ifstream file("/proc/loadavg");
    // Stays -1 when `/proc/loadavg` cannot be read.
    double load = -1;
    file >> load;
    return load;
}

struct Spread {
    double median = 0, low = 0, high = 0;
};

// Called only with one value per finished pair, so with at least one. An even count averages the
// middle two: {3, 1, 2, 4} gives median 2.5, low 1 and high 4.
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// The finished pairs of one configuration.
struct Pairs {
    std::vector<std::string> args;
    std::vector<Row> a, b;
    int unfinished = 0, damaged = 0;
};

void printFigure(const char *name, const Pairs &p, double Row::*figure, const char *format)
{
    std::vector<double> a, b, ratios;
    for (std::size_t i = 0; i < p.a.size(); ++i) {
        a.push_back(p.a[i].*figure);
        b.push_back(p.b[i].*figure);
        // The ratio is taken pair by pair and then spread. The median ratio is therefore not the
        // ratio of the two medians.
        ratios.push_back(p.a[i].*figure / p.b[i].*figure);
    }
    const Spread sa = spread(a), sb = spread(b), r = spread(ratios);
    std::printf("  %-18s", name);
    for (const Spread &s : {sa, sb}) {
        for (double x : {s.median, s.low, s.high})
            std::printf(format, x);
        std::printf("  ");
    }
    std::printf("%8.3f %8.3f %8.3f\n", r.median, r.low, r.high);
}

void print(const Pairs &p)
{
    // `args` holds option and value alternately, so indices 1, 3 and 5 are the image, delay and
    // window values.
    std::printf("\nimage %s, unit delay %s ms, MIDI window %s:", p.args[1].c_str(), p.args[3].c_str(),
                p.args[5].c_str());
    if (p.a.empty()) {
        std::printf(" no pair finished (%d did not)\n", p.unfinished);
        return;
    }
    std::printf(" platform %s / %s, %ld / %ld blocks, %zu pairs", p.a[0].platform.c_str(),
                p.b[0].platform.c_str(), p.a[0].blocks, p.b[0].blocks, p.a.size());
    if (p.unfinished > 0)
        std::printf(" (%d more did not finish)", p.unfinished);
    if (p.damaged > 0)
        std::printf(" (in %d runs the unit's image differs)", p.damaged);
    std::printf("\n  %-18s %26s  %26s  %26s\n", "", "A: median, min, max", "B: median, min, max",
                "A/B: median, min, max");
    printFigure("wall/block, ms", p, &Row::wallMs, "%9.3f");
    printFigure("CPU/block, ms", p, &Row::cpuMs, "%9.3f");
    printFigure("heap/block, B", p, &Row::heapBytes, "%9.1f");
    printFigure("longest held, ms", p, &Row::heldMs, "%9.1f");
}

} // namespace

int runPairs(const PairedRuns &runs)
{
    std::vector<Display> started;
    std::vector<std::string> displays = runs.displays;
    if (runs.startXvfb) {
        for (int i = 0; i < 2; ++i) {
            const std::optional<Display> d = startXvfb();
            if (!d) {
                std::fprintf(stderr, "download: Xvfb did not start\n");
                stop(started);
                return 1;
            }
            started.push_back(*d);
        }
        displays = {started[0].name, started[1].name};
    }
    // With `--xvfb` there are always two displays here. Only `--displays` can give another count.
    if (!displays.empty() && displays.size() != 2) {
        std::fprintf(stderr, "download: --displays takes two displays\n");
        return 1;
    }

    std::vector<Pairs> configurations;
    for (const std::string &image : runs.images)
        for (const std::string &delay : runs.delays)
            for (const std::string &window : runs.windows)
                configurations.emplace_back().args = {"--images", image,       "--delays",
                                                      delay,      "--windows", window};

    std::printf("Firmware download, Start to \"Finished\"; two builds at the same time, %d pairs",
                runs.pairs);
    if (displays.empty())
        std::printf(", both on the display given to this run\n");
    else
        std::printf(", each run on a display of its own (%s, %s), swapped from pair to pair\n",
                    displays[0].c_str(), displays[1].c_str());
    std::printf("  A %s\n  B %s\n", runs.a.c_str(), runs.b.c_str());
    std::printf("  load average (1 minute) at the start %.1f on %ld processors\n", loadAverage(),
                sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    for (int pair = 0; pair < runs.pairs; ++pair) {
        // On odd pairs both the displays and the order of starting are swapped, so neither build
        // always has the same display or always starts first.
        const bool swapped = pair % 2 == 1;
        for (Pairs &c : configurations) {
            // A `bool` index: display 0 for A on even pairs, display 1 on odd ones.
            const std::string displayA = displays.empty() ? std::string() : displays[swapped];
            const std::string displayB = displays.empty() ? std::string() : displays[!swapped];
            Run a, b;
            if (swapped) {
                b = start(runs.b, c.args, displayB);
                a = start(runs.a, c.args, displayA);
            } else {
                a = start(runs.a, c.args, displayA);
                b = start(runs.b, c.args, displayB);
            }
            finish(a, b);
            const std::optional<Row> rowA = parseRow(a.output), rowB = parseRow(b.output);
            // If either run printed no row, the whole pair is counted as unfinished and neither
            // row is kept, so `a` and `b` stay the same length for the ratios.
            if (!rowA || !rowB) {
                ++c.unfinished;
                continue;
            }
            // Counts runs, not pairs: 0 to 2 for each pair.
            c.damaged += !rowA->intact + !rowB->intact;
            c.a.push_back(*rowA);
            c.b.push_back(*rowB);
        }
        // Progress goes to standard error, so standard output holds only the report.
        std::fprintf(stderr, "download: pair %d of %d done\n", pair + 1, runs.pairs);
    }

    std::printf("  load average (1 minute) at the end %.1f\n", loadAverage());
    for (const Pairs &c : configurations)
        print(c);
    stop(started);
    return 0;
}

} // namespace bench
