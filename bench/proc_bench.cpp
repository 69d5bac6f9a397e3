// Whole-process benchmarks: kelman commands as a user runs them, each beside a
// plain command that moves the same bytes, measured in the same run, pinned to
// one core, with a warm page cache and fresh process memory. Every figure comes
// from wait4's resource usage of the child (CPU time, minor page faults, peak
// resident memory) and the wall clock around it.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/demo_image.h"
#include "base/path.h"
#include "base/stream.h"
#include "chunks/text_model.h"
#include "image/flash.h"
#include "large_text.h"
#include "window_wait.h"

// RunStep copies this environment for the child, leaving out the variables that the job sets
// itself.
extern char** environ;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

struct Options {
    std::string kelman;
    std::string kelmanBefore; // an earlier kelman, measured beside it in the text rows
    bool textsOnly = false;   // the text rows alone
    std::string scratch;
    std::string reflinkDir;
    std::string kelmanager; // the desktop program, timed to its window under DISPLAY
    std::string kelmanExe;  // kelman.exe, run under Wine beside readExe
    std::string readExe;    // the plain Windows read (bench/read_file_win32.cpp)
    std::string wine = "/usr/lib/wine/wine64";
    std::string winePrefix;
    double openPause = 0; // seconds without work before each of the desktop's opens
    bool quick = false;
    bool keep = false;
    int rounds = 11;
    int batch = 500;
    int parallel = 15;
};

// Leaves through exit rather than abort, so the atexit handler that main registers still removes a
// temporary scratch folder after a failure.
[[noreturn]] void Die(const std::string& what) {
    std::fprintf(stderr, "kel_procbench: %s\n", what.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Running a command

using Argv = std::vector<std::string>;

// One command line, or several run one after the other (`cp A B && sync B`).
struct Job {
    explicit Job(std::vector<Argv> s = {}) : steps(std::move(s)) {}

    std::vector<Argv> steps;
    std::string stdoutPath = "/dev/null";
    // Entries have the form NAME=value. RunStep matches them by name, including the equals sign,
    // so TMPDIR=/x displaces an inherited TMPDIR but not a variable whose name merely begins with
    // TMPDIR.
    std::vector<std::string> extraEnv;
    // Lifts the pin to one core while the job runs. The xargs jobs need this, because otherwise
    // their parallel processes would share a single core.
    bool allCores = false;
    // The exit status of success (diff and cmp say 1 for images that differ).
    int exitStatus = 0;
    // Runs the command as on a system that grants no transparent huge pages.
    bool noHugePages = false;
};

struct Sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system, seconds
    // Both counts are long rather than double, so the member pointers taken by Field and Pair
    // cannot reach them; MedianFaults and PeakKiB read them instead.
    long minorFaults = 0;
    long peakKiB = 0;
};

// The monotonic clock is used because setting the system time during a run does not make it jump,
// so differences between two readings stay meaningful.
double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

// PinToOneCore fills both masks, and RunStep switches between them for jobs with allCores set.
// PinToOneCore must therefore run before the first such job.
cpu_set_t g_pinned;
cpu_set_t g_allCores;
// Must be set before the first command is run. Each step truncates this file, so after a failure
// it holds the messages of the failing step alone.
std::string g_stderrPath;

// posix_spawn (a vfork underneath) so that the harness's own memory costs the
// child nothing; the child inherits the harness's single-core affinity.
// Returns the child, start the time it was started.
pid_t SpawnStep(const Argv& argv, const Job& job, double& start) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The job's variables replace those of the same name.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = std::any_of(job.extraEnv.begin(), job.extraEnv.end(),
                                    [&](const std::string& x) { return x.rfind(name, 0) == 0; });
        if (!replaced)
            envText.push_back(entry);
    }
    for (const std::string& e : job.extraEnv)
        envText.push_back(e);
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, job.stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, g_stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (job.allCores)
        ::sched_setaffinity(0, sizeof g_allCores, &g_allCores);
    if (job.noHugePages)
        ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    start = Now();
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (job.allCores)
        ::sched_setaffinity(0, sizeof g_pinned, &g_pinned);
    if (job.noHugePages)
        ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    if (error != 0)
        Die("cannot run " + argv[0] + ": " + std::strerror(error));
    return pid;
}

Sample Reap(pid_t pid, int& status) {
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            Die("wait4 failed");
    Sample s;
    s.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    s.minorFaults = usage.ru_minflt;
    s.peakKiB = usage.ru_maxrss;
    return s;
}

Sample RunStep(const Argv& argv, const Job& job, int& status) {
    double start = 0;
    pid_t pid = SpawnStep(argv, job, start);
    Sample s = Reap(pid, status);
    s.wall = Now() - start;
    return s;
}

// Gives an empty string when the file cannot be opened, which suits its use in an error message:
// the message then simply has no captured text.
std::string ReadText(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

std::string JoinArgv(const Argv& argv) {
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    return line;
}

// Runs every step; a step that fails ends the benchmark with its message, so
// that no figure is printed for work that was not done.
Sample Run(const Job& job) {
    Sample total;
    for (const Argv& step : job.steps) {
        int status = 0;
        Sample s = RunStep(step, job, status);
        // Death by a signal counts as failure as well as an unexpected exit code. For diff and cmp
        // the expected code is 1, so an exit of 0, meaning that the images were equal, also stops
        // the benchmark.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != job.exitStatus)
            Die("'" + JoinArgv(step) + "' failed (status " + std::to_string(status) +
                "): " + ReadText(g_stderrPath));
        total.wall += s.wall;
        total.cpu += s.cpu;
        total.minorFaults += s.minorFaults;
        // Steps run one after the other, so their memory never adds up: peaks of 10 and 30 MiB
        // give 30, while times and faults are summed.
        total.peakKiB = std::max(total.peakKiB, s.peakKiB);
    }
    return total;
}

// Runs a command as a probe and returns its exit code without treating a non-zero one as fatal. A
// command killed by a signal gives -1, which no real exit code can equal. A failure to start it
// still ends the program in RunStep.
int ExitStatusOf(const Argv& argv) {
    Job job;
    int status = 0;
    RunStep(argv, job, status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---------------------------------------------------------------------------
// Statistics

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A command and its baseline, run in pairs; the order within a pair alternates
// so that a drift of the machine falls on both sides alike.
struct Pair {
    std::vector<Sample> command;
    std::vector<Sample> baseline;

    // Divides round by round instead of dividing one median by the other, so a slow spell that
    // hits both halves of a pair largely cancels out. Command times of 10 and 30 against 5 and 15
    // give 2 and 2, although the times themselves tripled.
    std::vector<double> Ratios(double Sample::*field) const {
        std::vector<double> r;
        for (size_t i = 0; i < command.size(); ++i)
            r.push_back(command[i].*field / baseline[i].*field);
        return r;
    }
    double Ratio(double Sample::*field = &Sample::wall) const { return Median(Ratios(field)); }
    // Needs at least one pair, since the minimum of an empty list cannot be dereferenced.
    // ParseOptions keeps the number of rounds at 1 or more.
    double RatioMin(double Sample::*field = &Sample::wall) const {
        auto r = Ratios(field);
        return *std::min_element(r.begin(), r.end());
    }
    double RatioMax(double Sample::*field = &Sample::wall) const {
        auto r = Ratios(field);
        return *std::max_element(r.begin(), r.end());
    }
};

std::vector<double> Field(const std::vector<Sample>& s, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& x : s)
        v.push_back(x.*field);
    return v;
}

// The median of an even number of samples can end in a half, which is rounded away from zero: 100
// and 101 faults give 101.
long MedianFaults(const std::vector<Sample>& s) {
    std::vector<double> v;
    for (const Sample& x : s)
        v.push_back(double(x.minorFaults));
    return std::lround(Median(v));
}

// Takes the highest peak over the rounds rather than the median, so a memory bound is checked
// against the worst run seen.
long PeakKiB(const std::vector<Sample>& s) {
    long peak = 0;
    for (const Sample& x : s)
        peak = std::max(peak, x.peakKiB);
    return peak;
}

Pair Measure(const Job& command, const Job& baseline, int rounds,
             const std::function<void()>& beforeEach = {}) {
    // One untimed run of each warms the page cache and the binaries.
    if (beforeEach)
        beforeEach();
    // The results of these two runs are dropped. Because Run stops on failure, they also show that
    // both commands work before any sample is kept.
    Run(command);
    Run(baseline);
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        if (beforeEach)
            beforeEach();
        // Even rounds start with the command and odd ones with the baseline. With 11 rounds the
        // command goes first 6 times and the baseline 5 times.
        if (r % 2 == 0) {
            p.command.push_back(Run(command));
            p.baseline.push_back(Run(baseline));
        } else {
            p.baseline.push_back(Run(baseline));
            p.command.push_back(Run(command));
        }
    }
    return p;
}

// Two commands and one baseline run in each round, in an order that turns
// round by round; each command's pair holds the baseline's runs of the same
// rounds.
std::pair<Pair, Pair> MeasureBoth(const Job& a, const Job& b, const Job& baseline, int rounds) {
    Run(a);
    Run(b);
    Run(baseline);
    Pair pa, pb;
    for (int r = 0; r < rounds; ++r) {
        Sample sa, sb, base;
        switch (r % 3) {
        case 0:
            sa = Run(a), sb = Run(b), base = Run(baseline);
            break;
        case 1:
            sb = Run(b), base = Run(baseline), sa = Run(a);
            break;
        default:
            base = Run(baseline), sa = Run(a), sb = Run(b);
            break;
        }
        pa.command.push_back(sa);
        pb.command.push_back(sb);
        pa.baseline.push_back(base);
        pb.baseline.push_back(base);
    }
    return {pa, pb};
}

// ---------------------------------------------------------------------------
// Images

std::string DiffPartnerPath(const std::string& image) {
    return image.substr(0, image.size() - 4) + "-partner.fls";
}

// The demo image with its MCU part padded (by repeating its bytes) to make an
// image of size bytes; below 2 MiB the KEL area is shortened to half the image
// instead. Every checksum is valid: the document's own update computes them.
// With largeText, the KEL area is half the image and its TEXT chunk holds the
// languages above.
void MakeImage(uint32_t size, const std::string& path, bool largeText = false) {
    CkelNokiaFlash demo;
    if (!BuildDemoImage(demo))
        Die("cannot build the demo image");
    if (largeText) {
        demo.SetKelLength(size / 2);
        if (!demo.ReplaceTextLanguages(LargeTextLanguages()))
            Die("cannot make a TEXT chunk of 1 MB");
    }
    uint32_t kel = largeText ? size / 2 : std::min(demo.GetKelLength(), size / 2);
    uint32_t mcu = size - kel;
    const base::MemFile* demoMcu = demo.GetMcuSegment().GetMemFile();
    base::MemFile image(size);
    for (uint32_t at = 0; at < mcu;) {
        uint32_t from = at % static_cast<uint32_t>(demoMcu->GetLength());
        uint32_t n = std::min(mcu - at, static_cast<uint32_t>(demoMcu->GetLength()) - from);
        image.Write(demoMcu->Data() + from, n);
        at += n;
    }
    demo.SetKelLength(kel);
    if (!demo.WriteKelHeader(image) || !demo.WriteChunks(image) || !demo.PadToTail(image, size) ||
        !demo.WriteChecksumTail(image))
        Die("cannot write an image of " + std::to_string(size) + " bytes");
    image.SeekToBegin();
    CkelNokiaFlash doc;
    if (!doc.LoadImage(image) || !doc.UpdateAllChecksums())
        Die("cannot load the padded image");
    base::DiskFile out;
    out.Open(path, base::DiskFile::Mode::createWrite);
    if (!doc.WriteImage(out))
        Die("cannot write " + path);
    out.Close();
    // The partner for diff: the last byte of the MCU part differs, so that
    // cmp, which stops at the first difference, reads nearly all of both.
    const std::string partner = DiffPartnerPath(path);
    std::filesystem::copy_file(path, partner, std::filesystem::copy_options::overwrite_existing);
    int fd = ::open(partner.c_str(), O_RDWR);
    uint8_t byte = 0;
    if (fd < 0 || ::pread(fd, &byte, 1, mcu - 1) != 1)
        Die("cannot read " + partner);
    byte = static_cast<uint8_t>(byte ^ 0xFF);
    if (::pwrite(fd, &byte, 1, mcu - 1) != 1 || ::close(fd) != 0)
        Die("cannot write " + partner);
}

std::string ImagePath(const std::string& dir, uint32_t sizeMiB) {
    return dir + "/image-" + std::to_string(sizeMiB) + "M.fls";
}

std::string TextImagePath(const std::string& dir) {
    return dir + "/text-image.fls";
}

// The images of the given sizes in MiB, the 64 MiB one (or, when it is not
// asked for, the largest asked) exploded into DIR/parts, and an image of
// 4 MiB with a TEXT chunk of about 1 MB.
int MakeImages(const std::string& dir, const std::vector<std::string>& sizes) {
    std::vector<uint32_t> sizesMiB;
    for (const std::string& size : sizes) {
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(size.c_str(), &end, 10);
        if (size.empty() || *end != '\0' || errno != 0 || value == 0 || value > 4095)
            Die("not a size in MiB: \"" + size + "\"");
        sizesMiB.push_back(uint32_t(value));
    }
    std::filesystem::create_directories(dir);
    for (uint32_t size : sizesMiB)
        MakeImage(size * kMiB, ImagePath(dir, size));
    MakeImage(4 * kMiB, TextImagePath(dir), true);
    std::filesystem::create_directories(dir + "/parts");
    const bool has64 = std::find(sizesMiB.begin(), sizesMiB.end(), 64u) != sizesMiB.end();
    const std::string exploded =
        has64              ? ImagePath(dir, 64)
        : sizesMiB.empty() ? TextImagePath(dir)
                           : ImagePath(dir, *std::max_element(sizesMiB.begin(), sizesMiB.end()));
    CkelNokiaFlash doc;
    std::string description;
    try {
        std::unique_ptr<base::Stream> file = base::OpenStream(exploded, base::DiskFile::Mode::read);
        if (!doc.LoadImage(*file) || !doc.Explode(dir + "/parts/image.fls", description))
            Die("cannot explode " + exploded);
    } catch (const base::FileException& e) {
        Die("cannot explode " + exploded + ": " + e.what());
    }
    if (description != dir + "/parts/image.Exploded")
        Die("the description is " + description);
    return 0;
}

// The copy with a save's durability: the bytes into a new file beside the
// target, its flush, the rename over the target and the folder's flush.
int DurableCopy(const std::string& from, const std::string& to) {
    const std::string temp = to + ".part";
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0)
        Die("cannot open " + from + " or " + temp);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0)
            Die("cannot read " + from);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out, buffer.data() + done, size_t(n - done));
            if (w <= 0)
                Die("cannot write " + temp);
            done += w;
        }
    }
    if (::fsync(out) != 0 || ::close(out) != 0 || ::close(in) != 0)
        Die("cannot flush " + temp);
    if (::rename(temp.c_str(), to.c_str()) != 0)
        Die("cannot rename " + temp);
    int folder = ::open(std::filesystem::path(to).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0)
        Die("cannot flush the folder of " + to);
    return 0;
}

// The file read into fresh memory of its size in 4 KiB pages, as the desktop
// keeps its copy of an image: the least an open that copies the bytes costs.
int ReadIntoMemory(const std::string& path) {
    struct stat st {};
    const uint64_t n = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    int fd = ::open(path.c_str(), O_RDONLY);
    void* m = ::mmap(nullptr, n + 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fd < 0 || m == MAP_FAILED)
        Die("cannot read " + path + " into memory");
    ::madvise(m, n + 1, MADV_NOHUGEPAGE);
    uint64_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, static_cast<char*>(m) + got,
                            size_t(std::min<uint64_t>(n - got, 16 << 20)), off_t(got));
        if (r <= 0)
            Die("cannot read " + path);
        got += uint64_t(r);
    }
    return 0;
}

// A strings file of copies times the texts of one: each language's lines
// again under the next indices, so that it is far larger than a TEXT chunk
// can hold.
int MakeLargeStrings(const std::string& from, const std::string& to, int copies) {
    std::map<std::string, std::vector<std::pair<long, std::string>>> byLanguage;
    std::vector<std::string> order;
    long rows = 0;
    {
        std::string text = ReadText(from);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            size_t tab = line.find('\t');
            size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
            if (tab2 == std::string::npos)
                continue;
            long index = std::atol(line.substr(0, tab).c_str());
            std::string language = line.substr(tab + 1, tab2 - tab - 1);
            if (!byLanguage.count(language))
                order.push_back(language);
            byLanguage[language].emplace_back(index, line.substr(tab2));
            rows = std::max(rows, index + 1);
        }
    }
    FILE* f = std::fopen(to.c_str(), "wb");
    if (!f)
        Die("cannot write " + to);
    for (const std::string& language : order)
        for (int c = 0; c < copies; ++c)
            for (const auto& [index, rest] : byLanguage[language])
                std::fprintf(f, "%ld\t%s%s\n", index + c * rows, language.c_str(), rest.c_str());
    std::fclose(f);
    return 0;
}

// The link leads to the running executable whatever name or folder it was started from, so main
// can start itself again to make the images.
std::string SelfPath() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// ---------------------------------------------------------------------------
// Printing

std::string Fmt(const char* format, double v) {
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// Takes seconds and prints milliseconds, with a second decimal below 10 ms: 0.00512 gives 5.12 and
// 0.0234 gives 23.4.
std::string Ms(double seconds) {
    return Fmt(seconds < 0.01 ? "%.2f" : "%.1f", seconds * 1e3);
}

std::string MiB(long kib) {
    return Fmt("%.1f", double(kib) / 1024);
}

// One row of the table: a command beside its baseline at one image size.
struct Row {
    std::string command;
    std::string baseline;
    std::string size; // MiB, or empty
    Pair pair;
    double target = 0; // the ratio's bound; 0: none
    std::string note;
};

void PrintRowHeader() {
    std::printf(
        "| command | baseline | MiB | ratio (median) | spread (min-max) | target | CPU ratio "
        "| command ms | baseline ms | command CPU ms | minor faults | peak MiB | "
        "baseline faults | baseline peak MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

// The wall-clock ratio decides; the CPU ratio beside it shows how much of a
// spread comes from waiting for a shared machine.
void PrintRow(const Row& row) {
    const Pair& p = row.pair;
    double ratio = p.Ratio();
    std::string target = row.target > 0 ? Fmt("<= %.2g", row.target) : "";
    // Compares the unrounded ratio, so 1.504 against a target of 1.5 is marked as over even though
    // it prints as 1.50.
    std::string over = row.target > 0 && ratio > row.target ? " (over)" : "";
    std::printf("| %s | %s | %s | %.2f%s | %.2f-%.2f | %s | %.2f | %s | %s | %s | %ld | %s | %ld | "
                "%s |\n",
                (row.command + row.note).c_str(), row.baseline.c_str(), row.size.c_str(), ratio,
                over.c_str(), p.RatioMin(), p.RatioMax(), target.c_str(), p.Ratio(&Sample::cpu),
                Ms(Median(Field(p.command, &Sample::wall))).c_str(),
                Ms(Median(Field(p.baseline, &Sample::wall))).c_str(),
                Ms(Median(Field(p.command, &Sample::cpu))).c_str(), MedianFaults(p.command),
                MiB(PeakKiB(p.command)).c_str(), MedianFaults(p.baseline),
                MiB(PeakKiB(p.baseline)).c_str());
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The image checksum beside a plain touch of every block, in this process

// The plain loop: one byte read from every 64-byte block.
__attribute__((noinline)) uint32_t TouchEveryBlock(const uint8_t* p, size_t n) {
    uint32_t x = 0;
    for (size_t at = 0; at < n; at += 64)
        x += p[at];
    return x;
}

// Memory for n bytes at a huge-page boundary, asking for huge pages, as the
// program's own image buffers are.
struct HugePageBuffer {
    // Maps one huge page more than asked for, so that n bytes still fit after the start is rounded
    // up to a 2 MiB boundary. If the mapping starts 1 MiB past a boundary, bytes lies 1 MiB
    // further on and 1 MiB is left over at the end.
    explicit HugePageBuffer(size_t n) : length(n + kHuge) {
        void* m =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            Die("cannot map " + std::to_string(n) + " bytes");
        mapping = static_cast<uint8_t*>(m);
        bytes = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + kHuge - 1) &
                                           ~uintptr_t{kHuge - 1});
        ::madvise(bytes, n, MADV_HUGEPAGE);
    }
    ~HugePageBuffer() { ::munmap(mapping, length); }
    // The destructor unmaps the memory, so a copy would unmap the same range a second time.
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;

    static constexpr size_t kHuge = 2 * kMiB;
    // Declared before mapping because the constructor passes it to mmap. Together the two describe
    // the whole mapping, which munmap needs; bytes may point past its start.
    size_t length;
    uint8_t* mapping;
    uint8_t* bytes;
};

struct KernelFigures {
    uint32_t sizeMiB;
    std::vector<double> checksum, touch; // seconds
};

double Seconds(const std::function<void()>& work) {
    double start = Now();
    work();
    return Now() - start;
}

// The image's bytes in huge-page memory; each round runs the checksum and the
// touch in turn, the order alternating.
KernelFigures MeasureKernel(const std::string& image, uint32_t sizeMiB, int rounds) {
    const size_t n = size_t{sizeMiB} * kMiB;
    HugePageBuffer buffer(n);
    int fd = ::open(image.c_str(), O_RDONLY);
    size_t got = 0;
    // A read may return fewer bytes than asked, so the loop continues from where it got to. A
    // failed open, a read error and an early end of file all leave got short of n and are caught
    // by the check below.
    while (fd >= 0 && got < n) {
        ssize_t r = ::read(fd, buffer.bytes + got, n - got);
        if (r <= 0)
            break;
        got += size_t(r);
    }
    if (fd >= 0)
        ::close(fd);
    if (got != n)
        Die("cannot read " + image);
    // Small images pass several times a sample, so that each takes about a
    // millisecond or more; the figures are per pass.
    const int passes = int(std::max<uint32_t>(1, 64 / sizeMiB));
    // A store to a volatile cannot be left out, so the results computed in the passes stay needed
    // although nothing reads them.
    volatile uint32_t sink = 0;
    auto checksum = [&] {
        for (int i = 0; i < passes; ++i)
            sink = ComputeBlockChecksum(buffer.bytes, uint32_t(n));
    };
    auto touch = [&] {
        for (int i = 0; i < passes; ++i)
            sink = TouchEveryBlock(buffer.bytes, n);
    };
    // One untimed turn of each, so the first recorded round does not pay for cold caches.
    checksum();
    touch();
    KernelFigures f{sizeMiB, {}, {}};
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            f.checksum.push_back(Seconds(checksum));
            f.touch.push_back(Seconds(touch));
        } else {
            f.touch.push_back(Seconds(touch));
            f.checksum.push_back(Seconds(checksum));
        }
    }
    // Both sides are divided by the same number of passes, so this changes the printed
    // milliseconds but not the ratio.
    for (double& t : f.checksum)
        t /= passes;
    for (double& t : f.touch)
        t /= passes;
    (void)sink;
    return f;
}

// The file system of path, by name where it is one of the usual ones.
std::string FileSystemOf(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x58465342:
        return "xfs";
    case 0x9123683E:
        return "btrfs";
    case 0xEF53:
        return "ext4";
    case 0x01021994:
        return "tmpfs";
    case 0x794C7630:
        return "overlay";
    default: {
        char name[32];
        std::snprintf(name, sizeof name, "0x%lX", static_cast<unsigned long>(fs.f_type));
        return name;
    }
    }
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    // Directory iteration has no fixed order. Sorting gives cp and sync the same argument order on
    // every run.
    std::sort(files.begin(), files.end());
    return files;
}

// The texts of a TEXT chunk of about 1 MB (10 languages of 4,700 strings), and
// of the demo's, through every translation command. With --kelman-before,
// each row is measured for both programs in the same rounds, each round
// running the two and the baseline in turn, and the earlier one's row follows
// with "(before)".
void MeasureTexts(const Options& opt, const std::string& dir, const std::string& demo,
                  std::vector<Row>& textRows, Row& largeStrings) {
    std::fprintf(stderr, "measuring the text commands...\n");
    const std::string& K = opt.kelman;
    auto catOf = [](const std::vector<std::string>& files) {
        Argv a = {"/usr/bin/cat"};
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };
    // The row of a job of kelman beside its baseline, and of the same job of
    // the earlier kelman where one is given.
    auto measure = [&](const std::string& command, const std::string& baseline, const Job& job,
                       const Job& base, double target) {
        if (opt.kelmanBefore.empty()) {
            textRows.push_back({command, baseline, "", Measure(job, base, opt.rounds), target, ""});
            return;
        }
        Job before = job;
        for (Argv& step : before.steps)
            if (!step.empty() && step[0] == K)
                step[0] = opt.kelmanBefore;
        auto [now, then] = MeasureBoth(job, before, base, opt.rounds);
        textRows.push_back({command, baseline, "", now, target, ""});
        textRows.push_back({command, baseline, "", then, target, " (before)"});
    };
    {
        const std::string textImage = TextImagePath(dir);
        for (const auto& [label, img] :
             {std::pair<std::string, std::string>{"1 MB TEXT", textImage}, {"demo", demo}}) {
            const std::string tag = label == "demo" ? "demo" : "large";
            const std::string t = dir + "/texts-" + tag;
            std::filesystem::create_directories(t + "/po");
            Run(Job{{{K, "export-po", img, t + "/po"}}});
            Run(Job{{{K, "export-csv", img, t + "/texts.csv"}}});
            Run(Job{{{K, "export-text", img, t + "/strings.txt"}}});
            std::vector<std::string> po = FilesIn(t + "/po");
            const std::string out = t + "/out.fls";
            const Job cpImage{
                {{"/usr/bin/cp", img, t + "/copy.fls"}, {"/usr/bin/sync", t + "/copy.fls"}}};
            Argv importPo = {K, "import-po", img};
            importPo.insert(importPo.end(), po.begin(), po.end());
            importPo.insert(importPo.end(), {"-o", out, "--force"});
            const std::vector<std::pair<std::string, Job>> imports = {
                {"import-po", Job{{importPo}}},
                {"import-csv",
                 Job{{{K, "import-csv", img, t + "/texts.csv", "-o", out, "--force"}}}},
                {"import-text -o", Job{{{K, "import-text", img, t + "/strings.txt", "-o", out}}}}};
            for (const auto& [name, job] : imports) {
                Run(job);
                measure("`kelman " + name + "`, " + label, "`cp IMG X && sync X`", job, cpImage, 2);
                std::filesystem::remove(out);
            }
            // Exports beside cp of the files they wrote and sync of the copies.
            const std::vector<std::pair<std::string, std::pair<Argv, std::string>>> exportJobs = {
                {"export-po", {{K, "export-po", img, t + "/x/out"}, t + "/x/out"}},
                {"export-text", {{K, "export-text", img, t + "/x/out/strings.txt"}, t + "/x/out"}},
                {"export-csv",
                 {{K, "export-csv", img, t + "/x/out/texts.csv", "--force"}, t + "/x/out"}}};
            for (const auto& [name, job] : exportJobs) {
                std::filesystem::create_directories(t + "/x/out");
                std::filesystem::create_directories(t + "/x/copy");
                Run(Job{{job.first}});
                Argv cp = {"/usr/bin/cp"};
                Argv sync = {"/usr/bin/sync"};
                for (const std::string& file : FilesIn(job.second)) {
                    cp.push_back(file);
                    sync.push_back(t + "/x/copy/" +
                                   std::filesystem::path(file).filename().string());
                }
                cp.push_back(t + "/x/copy/");
                measure("`kelman " + name + "`, " + label,
                        "`cp` of its files `&& sync` of the copies", Job{{job.first}},
                        Job{{cp, sync}}, 1.5);
                std::filesystem::remove_all(t + "/x");
            }
            // The checks beside cat of the files they read.
            measure("`kelman check-text TXT`, " + label, "`cat TXT > /dev/null`",
                    Job{{{K, "check-text", t + "/strings.txt"}}},
                    Job{{catOf({t + "/strings.txt"})}}, 2);
            Argv checkPo = {K, "check-po", img};
            checkPo.insert(checkPo.end(), po.begin(), po.end());
            Job checkPoJob{{checkPo}};
            checkPoJob.exitStatus = ExitStatusOf(checkPo);
            measure("`kelman check-po IMG FILE.po...`, " + label, "`cat` of the PO files",
                    checkPoJob, Job{{catOf(po)}}, 2);
            // The floors under these rows: kelman's start alone beside the
            // checks' cat, and its start with the image's open beside the
            // imports' copy. A ratio near a target here leaves no room under it.
            textRows.push_back(
                {"`kelman --version`: the start-up alone, " + label + " (limit)",
                 "`cat TXT > /dev/null`", "",
                 Measure(Job{{{K, "--version"}}}, Job{{catOf({t + "/strings.txt"})}}, opt.rounds),
                 0, ""});
            textRows.push_back({"`kelman --version`: the start-up alone, " + label + " (limit)",
                                "`cat` of the PO files", "",
                                Measure(Job{{{K, "--version"}}}, Job{{catOf(po)}}, opt.rounds), 0,
                                ""});
            textRows.push_back(
                {"`kelman info IMG`: the start-up and the open, " + label + " (limit)",
                 "`cp IMG X && sync X`", "", Measure(Job{{{K, "info", img}}}, cpImage, opt.rounds),
                 0, ""});
        }
        // A strings file of about 30 MB, far more than a TEXT chunk holds:
        // refused, in little time and memory.
        const std::string big = dir + "/texts-large/strings-30M.txt";
        Run(Job{{{SelfPath(), "--make-strings", dir + "/texts-large/strings.txt", big, "22"}}});
        Argv importBig = {K, "import-text", textImage, big, "-o", dir + "/texts-large/big.fls"};
        Job importBigJob{{importBig}};
        importBigJob.exitStatus = ExitStatusOf(importBig);
        largeStrings = {"`kelman import-text IMG TXT -o OUT`, TXT " +
                            Fmt("%.1f", double(FileSize(big)) / 1e6) + " MB (exit status " +
                            std::to_string(importBigJob.exitStatus) + ")",
                        "`cat TXT > /dev/null`",
                        "",
                        Measure(importBigJob, Job{{catOf({big})}}, std::max(3, opt.rounds / 3)),
                        0,
                        ""};
    }
}

void PrintTextRows(const Options& opt, const std::vector<Row>& textRows, const Row& largeStrings) {
    std::printf("\n### Text commands (medians of %d pairs; the 1 MB TEXT chunk: 10 languages "
                "of 4,700 strings)\n\n",
                opt.rounds);
    PrintRowHeader();
    for (const Row& row : textRows)
        PrintRow(row);
    PrintRow(largeStrings);
}

// ---------------------------------------------------------------------------

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc)
                Die(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--kelman")
            o.kelman = value();
        else if (a == "--kelman-before")
            o.kelmanBefore = std::filesystem::absolute(value()).string();
        else if (a == "--texts")
            o.textsOnly = true;
        else if (a == "--scratch")
            o.scratch = value();
        else if (a == "--reflink-dir")
            o.reflinkDir = value();
        else if (a == "--kelmanager")
            o.kelmanager = value();
        else if (a == "--kelman-exe")
            o.kelmanExe = value();
        else if (a == "--read-exe")
            o.readExe = value();
        else if (a == "--wine")
            o.wine = value();
        else if (a == "--wine-prefix")
            o.winePrefix = value();
        else if (a == "--open-pause")
            o.openPause = std::max(0.0, std::atof(value().c_str()));
        else if (a == "--rounds")
            o.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--quick")
            o.quick = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--help" || a == "-h") {
            std::printf(
                "Usage: kel_procbench --kelman PATH [--quick] [--rounds N] "
                "[--scratch DIR] [--reflink-dir DIR] [--keep]\n"
                "  --quick        3 rounds, images up to 64 MiB, 100 images in the batch\n"
                "  --scratch      folder for the images (default: a new one in TMPDIR)\n"
                "  --reflink-dir  a folder on a file system with reflinks (XFS, btrfs) for the\n"
                "                 save row (default: the scratch folder)\n"
                "  --keep         leave the scratch folder in place\n"
                "  --texts        the text commands' rows alone\n"
                "  --kelman-before P  an earlier kelman: each text row is measured for both in\n"
                "                 the same rounds, the earlier one's row marked (before)\n"
                "  --kelmanager P the desktop program: its opens timed to the window showing\n"
                "                 on DISPLAY\n"
                "  --kelman-exe P kelman.exe, beside --read-exe P under Wine (--wine P,\n"
                "                 --wine-prefix DIR)\n"
                "  --open-pause S idle S seconds before each of the desktop's opens, as a user's\n"
                "                 opens come: the system then has no freed pages at hand\n");
            std::exit(0);
        } else
            Die("unknown argument " + a);
    }
    if (o.kelman.empty())
        Die("--kelman PATH is required");
    o.kelman = std::filesystem::absolute(o.kelman).string();
    if (o.quick) {
        o.rounds = std::min(o.rounds, 3);
        o.batch = 100;
    }
    return o;
}

// Pins the harness, and so every child, to the core it runs on now.
void PinToOneCore() {
    ::sched_getaffinity(0, sizeof g_allCores, &g_allCores);
    // The current core is kept if it is known and allowed; otherwise the first core in the allowed
    // mask is taken. The mask was saved beforehand, so the printed total counts the cores open to
    // this process, not those of the machine.
    int cpu = ::sched_getcpu();
    if (cpu < 0 || !CPU_ISSET(cpu, &g_allCores))
        for (cpu = 0; !CPU_ISSET(cpu, &g_allCores); ++cpu) {
        }
    CPU_ZERO(&g_pinned);
    CPU_SET(cpu, &g_pinned);
    if (::sched_setaffinity(0, sizeof g_pinned, &g_pinned) != 0)
        Die("cannot pin to one core");
    std::printf("Pinned to core %d of %d.\n", cpu, CPU_COUNT(&g_allCores));
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--make-images")
        return MakeImages(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 3 && std::string(argv[1]) == "--read-into-memory")
        return ReadIntoMemory(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--durable-copy")
        return DurableCopy(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "--make-strings")
        return MakeLargeStrings(argv[2], argv[3], std::atoi(argv[4]));
    Options opt = ParseOptions(argc, argv);
    bool madeScratch = opt.scratch.empty();
    if (madeScratch) {
        std::string templ = base::TempFolder() + "kelprocbench-XXXXXX";
        if (!::mkdtemp(templ.data()))
            Die("mkdtemp failed");
        opt.scratch = templ;
    }
    std::filesystem::create_directories(opt.scratch);
    const std::string dir = std::filesystem::absolute(opt.scratch).string();
    // A scratch folder of our own goes, also when a step fails.
    static std::string removeAtExit;
    if (madeScratch && !opt.keep) {
        removeAtExit = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
    }
    g_stderrPath = dir + "/stderr.txt";
    const std::string& K = opt.kelman;
    PinToOneCore();
    std::printf("kelman: %s\nscratch: %s\nrounds: %d%s\n\n", K.c_str(), dir.c_str(), opt.rounds,
                opt.quick ? " (quick)" : "");

    if (opt.textsOnly) {
        Run(Job{{{SelfPath(), "--make-images", dir, "64"}}});
        const std::string demo = dir + "/demo.fls";
        Run(Job{{{K, "demo", demo}}});
        std::vector<Row> textRows;
        Row largeStrings;
        MeasureTexts(opt, dir, demo, textRows, largeStrings);
        PrintTextRows(opt, textRows, largeStrings);
        return 0;
    }

    // The images, made before anything is timed, by a child process: a child's
    // peak resident memory starts at the harness's own, which must stay small.
    std::vector<uint32_t> sizesMiB = {1, 4, 16, 64};
    if (!opt.quick)
        sizesMiB.push_back(256);
    std::map<uint32_t, std::string> images;
    Argv make = {SelfPath(), "--make-images", dir};
    for (uint32_t m : sizesMiB) {
        images[m] = ImagePath(dir, m);
        make.push_back(std::to_string(m));
    }
    Run(Job{{make}});
    const std::string demo = dir + "/demo.fls";
    Run(Job{{{K, "demo", demo}}});
    const std::string description = dir + "/parts/image.Exploded";
    std::vector<std::string> parts;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/parts"))
        if (entry.path().string() != description)
            parts.push_back(entry.path().string());
    std::sort(parts.begin(), parts.end());
    const std::string tmp = dir + "/tmp";
    std::filesystem::create_directories(tmp);

    const Argv cat = {"/usr/bin/cat"};
    auto catOf = [&](const std::vector<std::string>& files) {
        Argv a = cat;
        a.insert(a.end(), files.begin(), files.end());
        return a;
    };

    // Per size: the reading commands beside cat and cksum, diff beside cmp,
    // update-crcs beside cp and sync.
    struct SizeFigures {
        Pair info, verify, infoCksum, verifyCksum, diff, update;
    };
    std::map<uint32_t, SizeFigures> bySize;
    for (uint32_t m : sizesMiB) {
        const std::string& img = images[m];
        const std::string partner = DiffPartnerPath(img);
        const std::string copy = dir + "/update-" + std::to_string(m) + "M.fls";
        const std::string cpTarget = dir + "/cp-" + std::to_string(m) + "M.fls";
        CopyFile(img, copy);
        std::fprintf(stderr, "measuring %u MiB...\n", m);
        SizeFigures f;
        const Job cksum{{{"/usr/bin/cksum", img}}};
        f.info = Measure(Job{{{K, "info", img}}}, Job{{catOf({img})}}, opt.rounds);
        f.verify = Measure(Job{{{K, "verify", img}}}, Job{{catOf({img})}}, opt.rounds);
        f.infoCksum = Measure(Job{{{K, "info", img}}}, cksum, opt.rounds);
        f.verifyCksum = Measure(Job{{{K, "verify", img}}}, cksum, opt.rounds);
        // diff exits with 1: the images differ.
        Job diff{{{K, "diff", img, partner}}};
        diff.exitStatus = 1;
        Job cmp{{{"/usr/bin/cmp", img, partner}}};
        cmp.exitStatus = 1;
        f.diff = Measure(diff, cmp, opt.rounds);
        f.update =
            Measure(Job{{{K, "update-crcs", copy}}},
                    Job{{{"/usr/bin/cp", img, cpTarget}, {"/usr/bin/sync", cpTarget}}}, opt.rounds);
        bySize[m] = f;
        std::filesystem::remove(copy);
        std::filesystem::remove(cpTarget);
    }

    // The same without huge pages: what a system that grants none sees.
    Job infoNoHuge{{{K, "info", images[64]}}};
    infoNoHuge.noHugePages = true;
    Pair noHuge = Measure(infoNoHuge, Job{{catOf({images[64]})}}, opt.rounds);

    // A save in place whose MCU part is unchanged, at the largest size, on a
    // file system with reflinks where one is given.
    const uint32_t largest = sizesMiB.back();
    const std::string saveDir = opt.reflinkDir.empty() ? dir : opt.reflinkDir;
    const std::string saveFs = FileSystemOf(saveDir);
    std::fprintf(stderr, "measuring a save in %s (%s)...\n", saveDir.c_str(), saveFs.c_str());
    // Commands that write several files, beside cp of the same files and
    // sync of the copies.
    std::fprintf(stderr, "measuring the exports...\n");
    struct ExportRow {
        std::string name;
        uint32_t sizeMiB;
        Pair pair;
    };
    std::vector<ExportRow> exports;
    for (uint32_t m : {1u, 4u}) {
        const std::string& img = images[m];
        const std::string tag = std::to_string(m) + "M";
        const std::vector<std::pair<std::string, Argv>> commands = {
            {"export-po", {K, "export-po", img, dir + "/po-" + tag + "/out"}},
            {"export-text", {K, "export-text", img, dir + "/text-" + tag + "/out/strings.txt"}},
            {"explode", {K, "explode", img, dir + "/explode-" + tag + "/out/image.fls"}}};
        for (const auto& [name, argv] : commands) {
            const std::string folder = dir + "/" + name.substr(name.find('-') + 1) + "-" + tag;
            std::filesystem::create_directories(folder + "/out");
            std::filesystem::create_directories(folder + "/copy");
            Run(Job{{argv}});
            Argv cp = {"/usr/bin/cp"};
            Argv sync = {"/usr/bin/sync"};
            for (const std::string& file : FilesIn(folder + "/out")) {
                cp.push_back(file);
                sync.push_back(folder + "/copy/" + std::filesystem::path(file).filename().string());
            }
            cp.push_back(folder + "/copy/");
            exports.push_back({name, m, Measure(Job{{argv}}, Job{{cp, sync}}, opt.rounds)});
            std::filesystem::remove_all(folder);
        }
    }

    // Saves beside a copy with the same durability (a new file, its flush, the
    // rename, the folder's flush), at every size.
    std::fprintf(stderr, "measuring the saves beside a durable copy...\n");
    std::map<uint32_t, Pair> durable;
    for (uint32_t m : sizesMiB) {
        const std::string copy = dir + "/update-" + std::to_string(m) + "M.fls";
        CopyFile(images[m], copy);
        durable[m] = Measure(Job{{{K, "update-crcs", copy}}},
                             Job{{{SelfPath(), "--durable-copy", images[m], dir + "/durable.fls"}}},
                             opt.rounds);
        std::filesystem::remove(copy);
        std::filesystem::remove(dir + "/durable.fls");
    }

    // The save on the reflink folder against copies inside that folder: cp
    // (which reflinks where it can, and so reads nothing), cp without
    // reflinks, and the read of every byte that the checksum needs, the
    // limit of any save that checks the image.
    std::vector<Row> reflinkRows;
    {
        const std::string source = saveDir + "/save-source.fls";
        const std::string copy = saveDir + "/save-in-place.fls";
        const std::string cpTarget = saveDir + "/save-cp.fls";
        CopyFile(images[largest], source);
        CopyFile(images[largest], copy);
        const Job save{{{K, "update-crcs", copy}}};
        const std::string size = std::to_string(largest);
        const std::string where = " (" + saveFs + ")";
        reflinkRows.push_back(
            {"`kelman update-crcs IMG` in place, MCU part unchanged" + where,
             "`cp IMG X && sync X`, both in the same folder", size,
             Measure(save, Job{{{"/usr/bin/cp", source, cpTarget}, {"/usr/bin/sync", cpTarget}}},
                     opt.rounds),
             0.3, " (inherent where cp reflinks: see the read below)"});
        reflinkRows.push_back({"the same save" + where,
                               "`cp --reflink=never IMG X && sync X`, the same folder", size,
                               Measure(save,
                                       Job{{{"/usr/bin/cp", "--reflink=never", source, cpTarget},
                                            {"/usr/bin/sync", cpTarget}}},
                                       opt.rounds),
                               1.2, ""});
        reflinkRows.push_back(
            {"the same save" + where, "a copy as durable: write, fsync, rename, folder fsync", size,
             Measure(save, Job{{{SelfPath(), "--durable-copy", source, cpTarget}}}, opt.rounds),
             1.2, ""});
        reflinkRows.push_back({"the same save" + where,
                               "`cat IMG > /dev/null` of the saved file: the checksum's read", size,
                               Measure(save, Job{{catOf({copy})}}, opt.rounds), 0, ""});
        for (const std::string& f : {source, copy, cpTarget})
            std::filesystem::remove(f);
    }

    std::vector<Row> textRows;
    Row largeStrings;
    MeasureTexts(opt, dir, demo, textRows, largeStrings);

    // kelman.exe under Wine beside the plain Windows read of the same file,
    // and beside the read into memory of its own that holds the whole file.
    std::vector<Row> wineRows;
    if (!opt.kelmanExe.empty() && !opt.readExe.empty()) {
        std::fprintf(stderr, "measuring kelman.exe under Wine...\n");
        std::vector<std::string> env = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
        if (!opt.winePrefix.empty())
            env.push_back("WINEPREFIX=" + opt.winePrefix);
        auto wine = [&](Argv argv) {
            argv.insert(argv.begin(), opt.wine);
            Job j{{argv}};
            j.extraEnv = env;
            return j;
        };
        // One server for all the runs, as a user's session keeps (where one
        // runs already, this start just ends).
        Job server{
            {{std::filesystem::path(opt.wine).parent_path().string() + "/wineserver64", "-p60"}}};
        server.extraEnv = env;
        int serverStatus = 0;
        RunStep(server.steps[0], server, serverStatus);
        for (uint32_t m : sizesMiB) {
            if (m < 64)
                continue;
            const std::string windowsPath = "Z:" + images[m];
            const Job info = wine({opt.kelmanExe, "info", windowsPath});
            wineRows.push_back(
                {"`kelman.exe info IMG` under Wine", "`read_file.exe IMG`", std::to_string(m),
                 Measure(info, wine({opt.readExe, windowsPath}), opt.rounds), 1.2, ""});
            wineRows.push_back(
                {"the same", "`read_file.exe --keep IMG`: the file read into memory of its own",
                 std::to_string(m),
                 Measure(info, wine({opt.readExe, "--keep", windowsPath}), opt.rounds), 0, ""});
        }
    }

    // The desktop program from its start to its window showing, with an
    // image and without, beside cat of the image.
    struct OpenFigures {
        uint32_t sizeMiB;
        std::vector<Sample> open, empty, cat, copy;
    };
    std::vector<OpenFigures> opens;
    if (!opt.kelmanager.empty()) {
        WindowWatch watch;
        if (!watch.Ok())
            Die("--kelmanager needs an X display in DISPLAY");
        std::fprintf(stderr, "measuring the desktop's opens...\n");
        const std::string home = dir + "/home";
        std::filesystem::create_directories(home);
        Job base;
        base.extraEnv = {"HOME=" + home, "QT_QPA_PLATFORM=xcb"};
        auto untilMapped = [&](const Argv& argv) {
            watch.Drain();
            double start = 0;
            pid_t pid = SpawnStep(argv, base, start);
            if (!watch.WaitForMappedWindow(30))
                Die("no window of '" + JoinArgv(argv) + "' showed: " + ReadText(g_stderrPath));
            const double wall = Now() - start;
            ::kill(pid, SIGKILL);
            int status = 0;
            Sample s = Reap(pid, status);
            s.wall = wall;
            return s;
        };
        for (uint32_t m : sizesMiB) {
            if (m < 64)
                continue;
            OpenFigures f{m, {}, {}, {}, {}};
            const Argv open = {opt.kelmanager, images[m]};
            const Argv empty = {opt.kelmanager};
            untilMapped(open);
            untilMapped(empty);
            for (int r = 0; r < opt.rounds; ++r) {
                auto one = [&](int which) {
                    if (which == 0) {
                        if (opt.openPause > 0)
                            ::usleep(useconds_t(opt.openPause * 1e6));
                        f.open.push_back(untilMapped(open));
                    } else if (which == 1)
                        f.empty.push_back(untilMapped(empty));
                    else if (which == 2)
                        f.cat.push_back(Run(Job{{catOf({images[m]})}}));
                    else
                        f.copy.push_back(Run(Job{{{SelfPath(), "--read-into-memory", images[m]}}}));
                };
                for (int i = 0; i < 4; ++i)
                    one((r + i) % 4);
            }
            opens.push_back(std::move(f));
        }
    }

    std::fprintf(stderr, "measuring the exploded image, the start-up and the batch...\n");
    Job reopen{{{K, "info", description}}};
    reopen.extraEnv = {"TMPDIR=" + tmp};
    Job catParts{{catOf(parts)}};
    catParts.stdoutPath = tmp + "/assembled.fls";
    Pair exploded = Measure(reopen, catParts, opt.rounds);
    std::filesystem::remove(catParts.stdoutPath);

    Pair startup = Measure(Job{{{K, "info", demo}}}, Job{{{"/usr/bin/true"}}}, opt.rounds * 3);

    // The batch: many demo images. With several images per run (when kelman
    // takes them) one process verifies all; otherwise one process per image.
    std::vector<std::string> batch;
    std::filesystem::create_directories(dir + "/batch");
    for (int i = 0; i < opt.batch; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/batch/demo-%03d.fls", i);
        batch.push_back(dir + name);
        CopyFile(demo, batch.back());
    }
    bool manyPerRun = ExitStatusOf({K, "verify", batch[0], batch[1]}) == 0;
    Job verifyBatch;
    if (manyPerRun) {
        Argv a = {K, "verify"};
        a.insert(a.end(), batch.begin(), batch.end());
        verifyBatch.steps.push_back(a);
    } else {
        for (const std::string& image : batch)
            verifyBatch.steps.push_back({K, "verify", image});
    }
    int batchRounds = std::max(3, opt.rounds / 2);
    Pair batchPair = Measure(verifyBatch, Job{{catOf(batch)}}, batchRounds);

    // The same batch through xargs on 15 cores, against cat the same way.
    const std::string list = dir + "/batch-list";
    {
        std::string names;
        for (const std::string& image : batch)
            names += image + '\0';
        FILE* f = std::fopen(list.c_str(), "wb");
        std::fwrite(names.data(), 1, names.size(), f);
        std::fclose(f);
    }
    const std::string perProcess =
        std::to_string(manyPerRun ? (opt.batch + opt.parallel - 1) / opt.parallel : 1);
    auto xargs = [&](const Argv& tail) {
        Job j;
        Argv a = {"/usr/bin/xargs", "-0", "-a", list, "-P", std::to_string(opt.parallel), "-n",
                  perProcess};
        a.insert(a.end(), tail.begin(), tail.end());
        j.steps.push_back(a);
        j.allCores = true;
        return j;
    };
    Pair parallel = Measure(xargs({K, "verify"}), xargs({"/usr/bin/cat"}), batchRounds);

    // The checksum beside the plain touch, in this process, last: its buffers
    // would raise the peak of every child started after them.
    std::fprintf(stderr, "measuring the image checksum in memory...\n");
    std::vector<KernelFigures> kernel;
    for (uint32_t m : sizesMiB)
        kernel.push_back(MeasureKernel(images[m], m, std::max(opt.rounds, 11)));

    // ---- The tables
    const uint32_t big = 64;
    std::printf("\n### Whole processes beside their baselines (pinned to one core, medians of %d "
                "pairs)\n\n",
                opt.rounds);
    PrintRowHeader();
    for (uint32_t m : sizesMiB)
        PrintRow({"`kelman diff A B`", "`cmp A B`", std::to_string(m), bySize[m].diff, 1.5, ""});
    for (uint32_t m : sizesMiB) {
        if (m < 64)
            continue;
        const std::string size = std::to_string(m);
        // cksum computes a different sum over the same bytes: cat is the peer
        // doing the same work (reading every byte); cksum stays for comparison.
        PrintRow({"`kelman info IMG`", "`cksum IMG` (another sum: no peer)", size,
                  bySize[m].infoCksum, 0, ""});
        PrintRow({"`kelman info IMG`", "`cat IMG > /dev/null`", size, bySize[m].info, 1.5, ""});
        PrintRow({"`kelman verify IMG`", "`cksum IMG` (another sum: no peer)", size,
                  bySize[m].verifyCksum, 0, ""});
        PrintRow({"`kelman verify IMG`", "`cat IMG > /dev/null`", size, bySize[m].verify, 1.5, ""});
    }
    PrintRow({"`kelman info IMG`, no huge pages", "`cat IMG > /dev/null`", "64", noHuge, 2, ""});
    for (uint32_t m : sizesMiB)
        PrintRow({"`kelman update-crcs IMG` in place", "`cp IMG X && sync X`", std::to_string(m),
                  bySize[m].update, 1.2, ""});
    for (uint32_t m : sizesMiB)
        PrintRow({"`kelman update-crcs IMG` in place",
                  "a copy as durable: write, fsync, rename, folder fsync", std::to_string(m),
                  durable[m], 1.2, ""});
    for (const Row& row : reflinkRows)
        PrintRow(row);
    for (const ExportRow& e : exports)
        PrintRow({"`kelman " + e.name + "`", "`cp` of its files `&& sync` of the copies",
                  std::to_string(e.sizeMiB), e.pair, 1.5, ""});
    PrintRow({"`kelman info DESC.Exploded`", "`cat` of the parts into one file",
              std::to_string(big), exploded, 1.3, ""});
    PrintRow({"`kelman info` demo image", "`/bin/true`", "", startup, 3, ""});

    PrintTextRows(opt, textRows, largeStrings);

    if (!wineRows.empty()) {
        std::printf("\n### kelman.exe under Wine (medians of %d pairs; kelman.exe maps the "
                    "image, the --keep read copies it)\n\n",
                    opt.rounds);
        PrintRowHeader();
        for (const Row& row : wineRows)
            PrintRow(row);
    }

    if (!opens.empty()) {
        std::printf("\n### The desktop's open, from its start to its window mapped (X display "
                    "%s; %d rounds; %.0f s idle before each open)\n\n",
                    std::getenv("DISPLAY"), opt.rounds, opt.openPause);
        std::printf("| MiB | open ms | empty window ms | cat ms | ratio open / (cat + empty) "
                    "(median) | spread (min-max) | target | read into fresh 4 KiB pages ms | ratio "
                    "open / (that read + empty): the limit of a copy | open CPU ms | open faults | "
                    "open peak MiB |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const OpenFigures& f : opens) {
            std::vector<double> ratios, limits;
            for (size_t i = 0; i < f.open.size(); ++i) {
                ratios.push_back(f.open[i].wall / (f.cat[i].wall + f.empty[i].wall));
                limits.push_back(f.open[i].wall / (f.copy[i].wall + f.empty[i].wall));
            }
            const double ratio = Median(ratios);
            std::printf("| %u | %s | %s | %s | %.2f%s | %.2f-%.2f | <= 1.5 | %s | %.2f "
                        "(%.2f-%.2f) | %s | %ld | %s |\n",
                        f.sizeMiB, Ms(Median(Field(f.open, &Sample::wall))).c_str(),
                        Ms(Median(Field(f.empty, &Sample::wall))).c_str(),
                        Ms(Median(Field(f.cat, &Sample::wall))).c_str(), ratio,
                        ratio <= 1.5 ? "" : " (over)",
                        *std::min_element(ratios.begin(), ratios.end()),
                        *std::max_element(ratios.begin(), ratios.end()),
                        Ms(Median(Field(f.copy, &Sample::wall))).c_str(), Median(limits),
                        *std::min_element(limits.begin(), limits.end()),
                        *std::max_element(limits.begin(), limits.end()),
                        Ms(Median(Field(f.open, &Sample::cpu))).c_str(), MedianFaults(f.open),
                        MiB(PeakKiB(f.open)).c_str());
        }
    }

    std::printf(
        "\n### Image checksum (`ComputeBlockChecksum`) beside a plain loop reading one byte "
        "of every 64-byte block, in this process, huge-page memory (medians of %d "
        "pairs)\n\n",
        std::max(opt.rounds, 11));
    std::printf("| MiB | checksum ms | touch ms | ratio (median) | spread (min-max) | target |\n"
                "|---|---|---|---|---|---|\n");
    for (const KernelFigures& f : kernel) {
        std::vector<double> ratios;
        for (size_t i = 0; i < f.checksum.size(); ++i)
            ratios.push_back(f.checksum[i] / f.touch[i]);
        double ratio = Median(ratios);
        std::printf("| %u | %s | %s | %.2f%s | %.2f-%.2f | <= 1.2 |\n", f.sizeMiB,
                    Ms(Median(f.checksum)).c_str(), Ms(Median(f.touch)).c_str(), ratio,
                    ratio <= 1.2 ? "" : " (over)", *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }

    std::printf("\n### Peak resident memory, %u MiB image (target <= 1.15 x image + 16 MiB)\n\n",
                big);
    std::printf("| command | peak MiB | x image | target MiB | holds |\n|---|---|---|---|---|\n");
    const double imageMiB = double(FileSize(images[big])) / kMiB;
    const double memoryTarget = 1.15 * imageMiB + 16;
    for (auto [name, pair] :
         {std::pair{"info", &bySize[big].info}, std::pair{"verify", &bySize[big].verify},
          std::pair{"update-crcs", &bySize[big].update}}) {
        double peak = double(PeakKiB(pair->command)) / 1024;
        std::printf("| `kelman %s` | %.1f | %.2f | %.1f | %s |\n", name, peak, peak / imageMiB,
                    memoryTarget, peak <= memoryTarget ? "yes" : "no");
    }

    std::printf("\n### `verify` of %d demo images (%s)\n\n", opt.batch,
                manyPerRun ? "one process for all" : "one process per image: kelman takes one");
    std::printf("| run | wall ratio | CPU ratio | target | kelman ms | cat ms | kelman CPU ms | "
                "cat CPU ms | images/s |\n|---|---|---|---|---|---|---|---|---|\n");
    auto batchRow = [&](const char* name, const Pair& p, const char* target) {
        double wall = Median(Field(p.command, &Sample::wall));
        std::printf(
            "| %s | %.2f (%.2f-%.2f) | %.2f (%.2f-%.2f) | %s | %s | %s | %s | %s | %.0f |\n", name,
            p.Ratio(), p.RatioMin(), p.RatioMax(), p.Ratio(&Sample::cpu), p.RatioMin(&Sample::cpu),
            p.RatioMax(&Sample::cpu), target, Ms(wall).c_str(),
            Ms(Median(Field(p.baseline, &Sample::wall))).c_str(),
            Ms(Median(Field(p.command, &Sample::cpu))).c_str(),
            Ms(Median(Field(p.baseline, &Sample::cpu))).c_str(), opt.batch / wall);
    };
    batchRow(manyPerRun ? "`kelman verify` all, one core" : "`kelman verify` each, one core",
             batchPair, "CPU <= 3");
    std::string xargsName =
        "`xargs -P " + std::to_string(opt.parallel) + " -n " + perProcess + "`, all cores";
    batchRow(xargsName.c_str(), parallel, ">= 2000 images/s");

    std::printf("\n### Cost growth (median wall ms; x = step over the size before, "
                "target <= 4.5 per x4)\n\n");
    std::printf("| MiB | cat | cksum | `info` | x | `verify` | x | `diff` | x | cmp | "
                "`update-crcs` | x | `cp && sync` | info peak MiB | verify peak MiB | "
                "update peak MiB | info faults |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const SizeFigures* previous = nullptr;
    auto step = [&](const Pair& now, const Pair* before) {
        if (!before)
            return std::string("");
        double x = Median(Field(now.command, &Sample::wall)) /
                   Median(Field(before->command, &Sample::wall));
        return Fmt("%.2f", x) + (x <= 4.5 ? "" : " (over)");
    };
    auto ms = [](const std::vector<Sample>& samples) {
        return Ms(Median(Field(samples, &Sample::wall)));
    };
    for (uint32_t m : sizesMiB) {
        const SizeFigures& f = bySize[m];
        std::printf(
            "| %u | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
            "%ld |\n",
            m, ms(f.info.baseline).c_str(), ms(f.infoCksum.baseline).c_str(),
            ms(f.info.command).c_str(), step(f.info, previous ? &previous->info : nullptr).c_str(),
            ms(f.verify.command).c_str(),
            step(f.verify, previous ? &previous->verify : nullptr).c_str(),
            ms(f.diff.command).c_str(), step(f.diff, previous ? &previous->diff : nullptr).c_str(),
            ms(f.diff.baseline).c_str(), ms(f.update.command).c_str(),
            step(f.update, previous ? &previous->update : nullptr).c_str(),
            ms(f.update.baseline).c_str(), MiB(PeakKiB(f.info.command)).c_str(),
            MiB(PeakKiB(f.verify.command)).c_str(), MiB(PeakKiB(f.update.command)).c_str(),
            MedianFaults(f.info.command));
        previous = &f;
    }

    return 0;
}
