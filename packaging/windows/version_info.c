/* version_info.exe PROGRAM.exe...: prints what Windows reads from each
   program's version resource (GetFileVersionInfoW), one line per value:
   "FileVersion=0.91.0", the fixed numbers as "FILEVERSION=0.91.0.0". Exits 1
   when a program has none. The installer's test runs it under Wine. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const wchar_t* const kNames[] = {L"FileVersion", L"ProductVersion",   L"FileDescription",
                                        L"ProductName", L"OriginalFilename", L"LegalCopyright"};

static int Print(const wchar_t* path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        fwprintf(stderr, L"%ls: no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }
    void* data = malloc(size);
    if (!data || !GetFileVersionInfoW(path, 0, size, data)) {
        fwprintf(stderr, L"%ls: the version resource cannot be read\n", path);
        free(data);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (VerQueryValueW(data, L"\\", (void**)&fixed, &length) && fixed) {
        wprintf(L"FILEVERSION=%u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    }
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        wchar_t query[64];
        wchar_t* value = NULL;
        swprintf(query, 64, L"\\StringFileInfo\\040904B0\\%ls", kNames[i]);
        if (VerQueryValueW(data, query, (void**)&value, &length) && value)
            wprintf(L"%ls=%ls\n", kNames[i], value);
    }
    free(data);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i)
        status |= Print(argv[i]);
    return status;
}
