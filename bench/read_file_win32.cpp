// The plain Windows read of a file, the peer of kelman.exe's reading commands
// under Wine: ReadFile through one 1 MiB buffer to the end, nothing kept, as
// `cat FILE > /dev/null` does on Linux. With --keep the whole file is read
// into one fresh allocation of its size instead, in reads of 1 MiB, as a
// program must that holds the bytes: what the memory itself costs.
//   read_file.exe [--keep] FILE

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    const bool keep = argc == 3 && std::wcscmp(argv[1], L"--keep") == 0;
    if (argc != 2 && !keep) {
        std::fprintf(stderr, "usage: read_file [--keep] FILE\n");
        return 2;
    }
    HANDLE file = ::CreateFileW(argv[argc - 1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "read_file: cannot open the file (error %lu)\n", ::GetLastError());
        return 1;
    }
    constexpr DWORD kBlock = 1 << 20;
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file, &size);
    std::vector<char> buffer;
    char* into = nullptr;
    if (keep)
        into = static_cast<char*>(::VirtualAlloc(nullptr, static_cast<SIZE_T>(size.QuadPart) + 1,
                                                 MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    else
        buffer.resize(kBlock), into = buffer.data();
    if (!into)
        return 1;
    unsigned long long total = 0;
    DWORD got = 0;
    while (::ReadFile(file, into + (keep ? total : 0), kBlock, &got, nullptr) && got > 0)
        total += got;
    ::CloseHandle(file);
    return total > 0 ? 0 : 1;
}
