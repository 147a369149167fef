// Running a built tool on Windows: CreateProcessW with its standard output
// and error in pipes, standard input from NUL or a pipe of given bytes, TZ
// set in its environment, and the time limit kept by waiting no longer.
// Windows has neither a file size limit nor a user to drop to: the tests
// that need them say so (unprivilegedRunsPossible) and skip.
#include "limited_run.h"

#include "wide_text.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int TimedOutStatus = 128 + 14;  // as SIGALRM ends a run on Linux

// One argument as the C runtime's parser reads it back: quoted when it
// holds a space, a tab or a quote or is empty; backslashes doubled only
// before a quote.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// This process's environment with TZ set to tz, as CreateProcessW takes it.
std::wstring environmentWith(const std::string& tz) {
    std::wstring block;
    wchar_t* env = GetEnvironmentStringsW();
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
        std::wstring entry = p;
        if (entry.compare(0, 3, L"TZ=") != 0) {
            block += entry;
            block += L'\0';
        }
    }
    FreeEnvironmentStringsW(env);
    block += L"TZ=" + host::widen(tz);
    block += L'\0';
    block += L'\0';
    return block;
}

void readAll(HANDLE pipe, std::string& into) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
        into.append(buf, got);
    }
}

// Writes bytes into the pipe and closes it; a tool that stops reading early
// ends the writing.
void feed(HANDLE pipe, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 65536));
        if (!WriteFile(pipe, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            break;
        }
        done += wrote;
    }
    CloseHandle(pipe);
}

}  // namespace

std::string makeTempDirectory() {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        fs::path dir = base / ("d88tools-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                               std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) {
            return dir.generic_string();
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

ToolResult runToolLimited(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& workdir, const RunLimits& limits) {
    if (limits.fileSizeLimit >= 0 || limits.unprivileged) {
        throw std::runtime_error("Windows has no file size limit and no user to drop to");
    }
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) ||
        !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (limits.failingOutput) {
        // Without a reader every write to the pipe fails (ERROR_NO_DATA).
        CloseHandle(outRead);
        outRead = nullptr;
    }
    HANDLE input = INVALID_HANDLE_VALUE, inputWrite = INVALID_HANDLE_VALUE;
    if (limits.input) {
        if (!CreatePipe(&input, &inputWrite, &inherit, 0)) {
            throw std::runtime_error("CreatePipe failed");
        }
        SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
    } else {
        input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    }

    std::wstring command = quoted(host::widen(limits.argv0.empty() ? binary : limits.argv0));
    for (const std::string& a : args) {
        command += L" " + quoted(host::widen(a));
    }
    std::wstring environment = environmentWith(limits.tz);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = input;
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessW(host::widen(binary).c_str(), command.data(), nullptr, nullptr,
                                  TRUE, CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                  host::widen(workdir).c_str(), &start, &child);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(input);
    ToolResult result;
    if (!started) {
        if (limits.input) {
            CloseHandle(inputWrite);
        }
        if (outRead != nullptr) {
            CloseHandle(outRead);
        }
        CloseHandle(errRead);
        result.status = 127;  // as a failed exec
        return result;
    }
    // Both pipes are drained while the tool runs, so that neither fills and
    // holds it; a tool past its time is ended, which closes them.
    std::thread outReader([&] {
        if (outRead != nullptr) {
            readAll(outRead, result.out);
        }
    });
    std::thread errReader([&] { readAll(errRead, result.err); });
    std::thread feeder;
    if (limits.input) {
        feeder = std::thread(feed, inputWrite, std::cref(*limits.input));
    }
    if (WaitForSingleObject(child.hProcess, limits.timeoutSeconds * 1000u) == WAIT_TIMEOUT) {
        TerminateProcess(child.hProcess, TimedOutStatus);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    outReader.join();
    errReader.join();
    if (feeder.joinable()) {
        feeder.join();
    }
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    result.status = static_cast<int>(code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    if (outRead != nullptr) {
        CloseHandle(outRead);
    }
    CloseHandle(errRead);
    return result;
}

bool fileSizeLimitsPossible(std::string& why) {
    why = "Windows has no file size limit to make a write fail part-way";
    return false;
}

bool unprivilegedRunsPossible(const std::string&, std::string& why) {
    why = "Windows has no user to drop to";
    return false;
}

void openForReading(const std::string&) {
    // Windows files are readable as they are made.
}

namespace {

constexpr UINT KilledExitCode = 137;  // what a shell shows for SIGKILL

}  // namespace

KilledRun::KilledRun(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workdir) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE null =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    std::wstring command = quoted(host::widen(binary));
    for (const std::string& a : args) {
        command += L" " + quoted(host::widen(a));
    }
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = null;
    start.hStdError = null;
    PROCESS_INFORMATION child = {};
    if (CreateProcessW(host::widen(binary).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, host::widen(workdir).c_str(), &start, &child)) {
        CloseHandle(child.hThread);
        process_ = reinterpret_cast<std::intptr_t>(child.hProcess);
    }
    CloseHandle(null);
}

KilledRun::~KilledRun() {
    kill();
}

bool KilledRun::kill() {
    if (process_ == -1) {
        return false;
    }
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    process_ = -1;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (running) {
        TerminateProcess(process, KilledExitCode);
        WaitForSingleObject(process, INFINITE);
    }
    CloseHandle(process);
    return running;
}
