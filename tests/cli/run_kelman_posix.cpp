// The POSIX half of the sandbox: kelman forked and exec'd, its output into
// files of the sandbox, a minute's alarm against a command that blocks.

#include "cli/run_kelman.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Start and Run both fork a child that enters the work folder, points descriptors 0 to 2 at files
// and execs kelman. Start hands the child's pid to a KelmanProcess, which the caller signals and
// waits for; Run waits itself and then reads both output files back. A KelmanProcess owns its
// child as long as pid_ is positive, and Wait gives it up. A child that cannot exec leaves through
// _exit, so the forked test program does not run on as a second copy.
extern char** environ;

namespace test {

namespace {

KelmanEnding EndingOf(int wstatus) {
    KelmanEnding ending;
    if (WIFEXITED(wstatus)) {
        ending.exited = true;
        ending.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        ending.signal = WTERMSIG(wstatus);
    }
    return ending;
}

} // namespace

KelmanProcess::~KelmanProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

// The source lets go of the pid, or its destructor would kill the child that now belongs here.
KelmanProcess::KelmanProcess(KelmanProcess&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

KelmanProcess& KelmanProcess::operator=(KelmanProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool KelmanProcess::Started() const {
    return pid_ > 0;
}

void KelmanProcess::Kill() {
    Signal(SIGKILL);
}

// The guard matters: kill with pid -1 would signal every process this user may signal.
void KelmanProcess::Signal(int signal) {
    if (pid_ > 0)
        ::kill(pid_, signal);
}

KelmanEnding KelmanProcess::Wait() {
    if (pid_ <= 0)
        return {};
    int wstatus = 0;
    const pid_t waited = ::waitpid(pid_, &wstatus, 0);
    // Cleared so that a later Wait returns at once and the destructor does not signal a pid the
    // system may have given to another process.
    pid_ = -1;
    return waited > 0 ? EndingOf(wstatus) : KelmanEnding{};
}

KelmanSandbox::KelmanSandbox() {
    ::mkdir(Work().c_str(), 0755);
    ::mkdir(Tmp().c_str(), 0755);
}

bool KelmanSandbox::CanRunAsNobody() {
    return ::geteuid() == 0;
}

KelmanProcess KelmanSandbox::Start(const std::vector<std::string>& args, const std::string& err,
                                   unsigned long long fileSizeLimit) const {
    std::vector<std::string> all = {KELMAN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // Non-const and alive until the exec, because putenv puts this very buffer in the environment,
    // not a copy.
    std::string tmp = "TMPDIR=" + Tmp();
    const std::string errPath = err.empty() ? "/dev/null" : err;
    KelmanProcess process;
    process.pid_ = ::fork();
    if (process.pid_ == 0) {
        ::putenv(tmp.data());
        if (::chdir(Work().c_str()) != 0)
            ::_exit(127);
        int null = ::open("/dev/null", O_RDWR);
        // Opened after the chdir, so a relative err lands in the work folder.
        int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(e, 2);
        // The limit, like the alarm, survives the exec and so binds kelman itself.
        if (fileSizeLimit) {
            const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::alarm(60);
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return process;
}

KelmanResult KelmanSandbox::Run(const std::vector<std::string>& args,
                                std::optional<UserId> asUser) const {
    std::string program = KELMAN_PATH;
    if (asUser) {
        for (const std::string& folder : {dir_.Path(), Work(), Tmp()})
            ::chmod(folder.c_str(), 01777);
        program = dir_.Path() + "/kelman";
        // A copy left by an earlier Run is reused. A failed copy does not throw; it shows as
        // status 127 when execve finds no program.
        std::error_code ec;
        std::filesystem::copy_file(KELMAN_PATH, program,
                                   std::filesystem::copy_options::skip_existing, ec);
        ::chmod(program.c_str(), 0755);
    }
    const std::string outPath = dir_.Path() + "/stdout";
    const std::string errPath = dir_.Path() + "/stderr";
    std::vector<std::string> env;
    // An inherited TMPDIR is left out, or the environment would hold two and kelman might read the
    // wrong one.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + Tmp());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    KelmanResult result;
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        // Opened before the user changes: the files may belong to root from an earlier Run, with
        // mode 0644, and the new user could not open them for writing.
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0 || ::chdir(Work().c_str()) != 0)
            ::_exit(127);
        // Groups and gid go first, since after setuid the process has no right to change them.
        if (asUser &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0))
            ::_exit(126);
        // A command that blocks (on a FIFO, say) is ended instead of
        // hanging the tests; its status then shows no normal exit.
        ::alarm(60);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int wstatus = 0;
    if (pid > 0 && ::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

} // namespace test
