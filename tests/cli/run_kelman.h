#pragma once
// Runs the built kelman as a process in a folder of its own, with a private
// temporary folder, and collects its exit status, stdout and stderr.

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/test_files.h"

extern char** environ;

namespace test {

struct KelmanResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A folder to run kelman in ("work") and its private TMPDIR ("tmp").
class KelmanSandbox {
public:
    KelmanSandbox() {
        ::mkdir(Work().c_str(), 0755);
        ::mkdir(Tmp().c_str(), 0755);
    }
    std::string Work() const { return dir_.Path() + "/work"; }
    std::string Tmp() const { return dir_.Path() + "/tmp"; }
    std::string File(const std::string& name) const { return Work() + "/" + name; }

    // The user nobody, whom Run becomes when it is asked to and may: only root can.
    static constexpr uid_t kNobody = 65534;
    static bool CanRunAsNobody() { return ::geteuid() == 0; }

    // Starts kelman in the work folder, in the background, with the sandbox's
    // TMPDIR: stdout dropped, stderr to err, a file-size limit in bytes when
    // given, and ended by SIGALRM should it run a minute.
    pid_t Start(const std::vector<std::string>& args, const std::string& err = "/dev/null",
                rlim_t fileSizeLimit = 0) const {
        std::vector<std::string> all = {KELMAN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::string tmp = "TMPDIR=" + Tmp();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::putenv(tmp.data());
            if (::chdir(Work().c_str()) != 0)
                ::_exit(127);
            int null = ::open("/dev/null", O_WRONLY);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 1);
            ::dup2(e, 2);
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
        return pid;
    }

    // Runs kelman as the user uid (and group uid) when asUser is set. The
    // folders are opened to every user for it, and kelman runs from a copy
    // in the sandbox: the build tree may lie where that user cannot reach
    // (under /root, say).
    KelmanResult Run(const std::vector<std::string>& args,
                     std::optional<uid_t> asUser = std::nullopt) const {
        std::string program = KELMAN_PATH;
        if (asUser) {
            for (const std::string& folder : {dir_.Path(), Work(), Tmp()})
                ::chmod(folder.c_str(), 01777);
            program = dir_.Path() + "/kelman";
            std::error_code ec;
            std::filesystem::copy_file(KELMAN_PATH, program,
                                       std::filesystem::copy_options::skip_existing, ec);
            ::chmod(program.c_str(), 0755);
        }
        const std::string outPath = dir_.Path() + "/stdout";
        const std::string errPath = dir_.Path() + "/stderr";
        std::vector<std::string> env;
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
            int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::chdir(Work().c_str()) != 0)
                ::_exit(127);
            if (asUser &&
                (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0))
                ::_exit(126);
            // A command that blocks (on a FIFO, say) is ended instead of
            // hanging the tests; its status then shows no normal exit.
            ::alarm(60);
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

private:
    TempDir dir_;
};

} // namespace test
