// Whole-process benchmarks: kelman commands as a user runs them, each beside a
// plain command that moves the same bytes, measured in the same run, pinned to
// one core, with a warm page cache and fresh process memory. Every figure comes
// from wait4's resource usage of the child (CPU time, minor page faults, peak
// resident memory) and the wall clock around it.

#include <algorithm>
#include <cerrno>
#include <cmath>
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
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "app/demo_image.h"
#include "base/path.h"
#include "base/stream.h"
#include "image/flash.h"

extern char** environ;

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

struct Options {
    std::string kelman;
    std::string scratch;
    bool quick = false;
    bool keep = false;
    int rounds = 7;
    int batch = 500;
    int parallel = 15;
};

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
    std::vector<std::string> extraEnv;
    bool allCores = false;
    // Runs the command as on a system that grants no transparent huge pages.
    bool noHugePages = false;
};

struct Sample {
    double wall = 0; // seconds
    double cpu = 0;  // user + system, seconds
    long minorFaults = 0;
    long peakKiB = 0;
};

double Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

cpu_set_t g_pinned;
cpu_set_t g_allCores;
std::string g_stderrPath;

// posix_spawn (a vfork underneath) so that the harness's own memory costs the
// child nothing; the child inherits the harness's single-core affinity.
Sample RunStep(const Argv& argv, const Job& job, int& status) {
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
    double start = Now();
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        Die("cannot run " + argv[0] + ": " + std::strerror(error));
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            Die("wait4 failed");
    Sample s;
    s.wall = Now() - start;
    if (job.allCores)
        ::sched_setaffinity(0, sizeof g_pinned, &g_pinned);
    if (job.noHugePages)
        ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
    s.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    s.minorFaults = usage.ru_minflt;
    s.peakKiB = usage.ru_maxrss;
    return s;
}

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
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            Die("'" + JoinArgv(step) + "' failed (status " + std::to_string(status) +
                "): " + ReadText(g_stderrPath));
        total.wall += s.wall;
        total.cpu += s.cpu;
        total.minorFaults += s.minorFaults;
        total.peakKiB = std::max(total.peakKiB, s.peakKiB);
    }
    return total;
}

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

    std::vector<double> Ratios(double Sample::*field) const {
        std::vector<double> r;
        for (size_t i = 0; i < command.size(); ++i)
            r.push_back(command[i].*field / baseline[i].*field);
        return r;
    }
    double Ratio(double Sample::*field = &Sample::wall) const { return Median(Ratios(field)); }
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

long MedianFaults(const std::vector<Sample>& s) {
    std::vector<double> v;
    for (const Sample& x : s)
        v.push_back(double(x.minorFaults));
    return std::lround(Median(v));
}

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
    Run(command);
    Run(baseline);
    Pair p;
    for (int r = 0; r < rounds; ++r) {
        if (beforeEach)
            beforeEach();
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

// ---------------------------------------------------------------------------
// Images

// The demo image with its MCU part padded (by repeating its bytes) to make an
// image of size bytes; below 2 MiB the KEL area is shortened to half the image
// instead. Every checksum is valid: the document's own update computes them.
void MakeImage(uint32_t size, const std::string& path) {
    CkelNokiaFlash demo;
    if (!BuildDemoImage(demo))
        Die("cannot build the demo image");
    uint32_t kel = std::min(demo.GetKelLength(), size / 2);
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
}

std::string ImagePath(const std::string& dir, uint32_t sizeMiB) {
    return dir + "/image-" + std::to_string(sizeMiB) + "M.fls";
}

// The images of the given sizes in MiB, and the 64 MiB one exploded into
// DIR/parts.
int MakeImages(const std::string& dir, const std::vector<std::string>& sizes) {
    for (const std::string& size : sizes)
        MakeImage(uint32_t(std::stoul(size)) * kMiB, ImagePath(dir, uint32_t(std::stoul(size))));
    std::filesystem::create_directories(dir + "/parts");
    CkelNokiaFlash doc;
    std::unique_ptr<base::Stream> file =
        base::OpenStream(ImagePath(dir, 64), base::DiskFile::Mode::read);
    std::string description;
    if (!doc.LoadImage(*file) || !doc.Explode(dir + "/parts/image.fls", description))
        Die("cannot explode the 64 MiB image");
    if (description != dir + "/parts/image.Exploded")
        Die("the description is " + description);
    return 0;
}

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

std::string Ms(double seconds) {
    return Fmt(seconds < 0.01 ? "%.2f" : "%.1f", seconds * 1e3);
}

std::string MiB(long kib) {
    return Fmt("%.1f", double(kib) / 1024);
}

void PrintRowHeader() {
    std::printf("| command | baseline | ratio (median) | spread (min-max) | target | CPU ratio | "
                "command ms | baseline ms | command CPU ms | minor faults | peak MiB | "
                "baseline faults | baseline peak MiB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

// The wall-clock ratio decides; the CPU ratio beside it shows how much of a
// spread comes from waiting for a shared machine.
void PrintRow(const std::string& command, const std::string& baseline, const Pair& p,
              double target) {
    double ratio = p.Ratio();
    std::printf("| %s | %s | %.2f%s | %.2f-%.2f | <= %.2g | %.2f | %s | %s | %s | %ld | %s | %ld | "
                "%s |\n",
                command.c_str(), baseline.c_str(), ratio, ratio <= target ? "" : " (over)",
                p.RatioMin(), p.RatioMax(), target, p.Ratio(&Sample::cpu),
                Ms(Median(Field(p.command, &Sample::wall))).c_str(),
                Ms(Median(Field(p.baseline, &Sample::wall))).c_str(),
                Ms(Median(Field(p.command, &Sample::cpu))).c_str(), MedianFaults(p.command),
                MiB(PeakKiB(p.command)).c_str(), MedianFaults(p.baseline),
                MiB(PeakKiB(p.baseline)).c_str());
    std::fflush(stdout);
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
        else if (a == "--scratch")
            o.scratch = value();
        else if (a == "--rounds")
            o.rounds = std::max(1, std::atoi(value().c_str()));
        else if (a == "--quick")
            o.quick = true;
        else if (a == "--keep")
            o.keep = true;
        else if (a == "--help" || a == "-h") {
            std::printf("Usage: kel_procbench --kelman PATH [--quick] [--rounds N] "
                        "[--scratch DIR] [--keep]\n"
                        "  --quick    3 rounds, images up to 64 MiB, 100 images in the batch\n"
                        "  --scratch  folder for the images (default: a new one in TMPDIR)\n"
                        "  --keep     leave the scratch folder in place\n");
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

    // Per size: info, verify and update-crcs beside their baselines.
    struct SizeFigures {
        Pair info, verify, update;
    };
    std::map<uint32_t, SizeFigures> bySize;
    for (uint32_t m : sizesMiB) {
        const std::string& img = images[m];
        const std::string copy = dir + "/update-" + std::to_string(m) + "M.fls";
        const std::string cpTarget = dir + "/cp-" + std::to_string(m) + "M.fls";
        CopyFile(img, copy);
        std::fprintf(stderr, "measuring %u MiB...\n", m);
        SizeFigures f;
        f.info = Measure(Job{{{K, "info", img}}}, Job{{catOf({img})}}, opt.rounds);
        f.verify = Measure(Job{{{K, "verify", img}}}, Job{{catOf({img})}}, opt.rounds);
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

    // ---- The table
    const uint32_t big = 64;
    std::printf("\n### Whole processes, %u MiB image (pinned to one core, medians of %d pairs)\n\n",
                big, opt.rounds);
    PrintRowHeader();
    PrintRow("`kelman info IMG`", "`cat IMG > /dev/null`", bySize[big].info, 3);
    PrintRow("`kelman verify IMG`", "`cat IMG > /dev/null`", bySize[big].verify, 3.5);
    PrintRow("`kelman update-crcs IMG`", "`cp IMG X && sync X`", bySize[big].update, 1.3);
    PrintRow("`kelman info DESC.Exploded`", "`cat` of the parts into one file", exploded, 1.3);
    PrintRow("`kelman info` demo image", "`/bin/true`", startup, 3);
    PrintRow("`kelman info IMG`, no huge pages", "`cat IMG > /dev/null`", noHuge, 3);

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
    std::printf("| MiB | cat | `info` | x | `verify` | x | `update-crcs` | x | `cp && sync` | "
                "info peak MiB | verify peak MiB | update peak MiB | info faults |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const SizeFigures* previous = nullptr;
    auto step = [&](const Pair& now, const Pair* before) {
        if (!before)
            return std::string("");
        double x = Median(Field(now.command, &Sample::wall)) /
                   Median(Field(before->command, &Sample::wall));
        return Fmt("%.2f", x) + (x <= 4.5 ? "" : " (over)");
    };
    for (uint32_t m : sizesMiB) {
        const SizeFigures& f = bySize[m];
        std::printf("| %u | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %ld |\n", m,
                    Ms(Median(Field(f.info.baseline, &Sample::wall))).c_str(),
                    Ms(Median(Field(f.info.command, &Sample::wall))).c_str(),
                    step(f.info, previous ? &previous->info : nullptr).c_str(),
                    Ms(Median(Field(f.verify.command, &Sample::wall))).c_str(),
                    step(f.verify, previous ? &previous->verify : nullptr).c_str(),
                    Ms(Median(Field(f.update.command, &Sample::wall))).c_str(),
                    step(f.update, previous ? &previous->update : nullptr).c_str(),
                    Ms(Median(Field(f.update.baseline, &Sample::wall))).c_str(),
                    MiB(PeakKiB(f.info.command)).c_str(), MiB(PeakKiB(f.verify.command)).c_str(),
                    MiB(PeakKiB(f.update.command)).c_str(), MedianFaults(f.info.command));
        previous = &f;
    }

    return 0;
}
