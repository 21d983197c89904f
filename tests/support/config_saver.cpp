// A second copy of the program's settings store, for the tests of saves that overlap or are cut
// short. It opens the settings in the given folder as the program does at start, then stores a new
// value under "Minport" again and again ("<tag> 1", "<tag> 2", ...), each store saving the whole
// file, and prints one line once its first save is done. With 0 saves it goes on until killed.
//
//   config_saver <settings folder> <tag> <saves> [<fault>]
//
// A fault is made by the system for the saves, from the first on, as a machine or a user would make
// it (a filter of the process's system calls, seccomp):
//   kill-at:<call>  the process is killed (SIGKILL) the moment it makes the system call: fallocate,
//                   pwrite64, ftruncate or fsync;
//   refuse-renames  renames and removals of names fail with EPERM, as in a folder that takes new
//                   names only (chattr +a).
// The exit code 3 says that the system could not filter the calls.
#include "rbframework/testseam.h"
#include "support/config.h"

#include <QApplication>
#include <QFile>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <vector>

namespace
{

struct Fault {
    const char *name;
    std::vector<long> calls;
    unsigned action;
};

const std::vector<Fault> &faults()
{
    static const std::vector<Fault> table = {
        {"kill-at:fallocate", {SYS_fallocate}, SECCOMP_RET_TRAP},
        {"kill-at:pwrite64", {SYS_pwrite64}, SECCOMP_RET_TRAP},
        {"kill-at:ftruncate", {SYS_ftruncate}, SECCOMP_RET_TRAP},
        {"kill-at:fsync", {SYS_fsync}, SECCOMP_RET_TRAP},
        {"refuse-renames",
         {
#ifdef SYS_rename
             SYS_rename,
#endif
#ifdef SYS_unlink
             SYS_unlink,
#endif
             SYS_renameat, SYS_renameat2, SYS_unlinkat},
         SECCOMP_RET_ERRNO | EPERM},
    };
    return table;
}

// The trapped call never runs: the process ends there, as a kill at that moment ends it.
void killHere(int)
{
    ::raise(SIGKILL);
}

bool filter(const Fault &fault)
{
    std::vector<sock_filter> program = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : fault.calls) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(call), 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, fault.action));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog prog = {static_cast<unsigned short>(program.size()), program.data()};
    std::signal(SIGSYS, killHere);
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: config_saver <settings folder> <tag> <saves> [<fault>]\n");
        return 2;
    }
    const Fault *fault = nullptr;
    for (const Fault &f : faults())
        if (argc == 5 && std::strcmp(argv[4], f.name) == 0)
            fault = &f;
    if (argc == 5 && !fault) {
        std::fprintf(stderr, "config_saver: no fault %s\n", argv[4]);
        return 2;
    }
    qputenv("XDG_CONFIG_HOME", argv[1]);
    // Started with no settings file, the store says "config file missing" in a message box, which
    // the script answers.
    std::unique_ptr<QApplication> app;
    if (!QFile::exists(QFile::decodeName(argv[1]) + QStringLiteral("/korvane.ini"))) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        rb::testseam::enable();
    }
    korvane::config::initconfig(QStringLiteral("korvane"));

    if (fault && !filter(*fault)) {
        std::perror("config_saver: filter the system calls");
        return 3;
    }
    const QString tag = QString::fromLocal8Bit(argv[2]);
    const long saves = std::atol(argv[3]);
    for (long i = 1; saves == 0 || i <= saves; ++i) {
        korvane::config::putstring(QStringLiteral("Minport"), tag + u' ' + QString::number(i));
        if (i == 1) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
    korvane::config::release();
    return 0;
}
