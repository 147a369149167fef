#include "limited_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

void connectChildStdio(const int outPipe[2], const int errPipe[2]) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
}

namespace {

void drainPipes(int outFd, int errFd, std::string& out, std::string& err) {
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
                }
            }
        }
    }
}

}  // namespace

ToolResult collectChild(pid_t pid, const int outPipe[2], const int errPipe[2]) {
    close(outPipe[1]);
    close(errPipe[1]);
    ToolResult result;
    drainPipes(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string makeTempDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/d88tools-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return buf.data();
}

namespace {

// Exit statuses of a child that never reached the tool.
constexpr int ChildCannotDrop = 125;
constexpr int ChildCannotEnter = 126;
constexpr int ChildCannotExec = 127;

// Writes bytes into fd and closes it; a tool that stops reading early ends
// the writing (EPIPE, SIGPIPE being ignored here).
void feed(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

bool dropPrivileges() {
    if (geteuid() != 0) {
        return true;  // already an ordinary user
    }
    return setgroups(0, nullptr) == 0 && setgid(UnprivilegedId) == 0 && setuid(UnprivilegedId) == 0;
}

}  // namespace

ToolResult runToolLimited(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& workdir, const RunLimits& limits) {
    int outPipe[2];
    int errPipe[2];
    int inPipe[2] = {-1, -1};
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || (limits.input && pipe(inPipe) != 0)) {
        throw std::runtime_error("pipe failed");
    }
    if (limits.input) {
        // A tool that leaves its input unread must not end this process.
        signal(SIGPIPE, SIG_IGN);
    }
    std::vector<char*> argv;
    std::string name = limits.argv0.empty() ? binary : limits.argv0;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        connectChildStdio(outPipe, errPipe);
        if (limits.input) {
            dup2(inPipe[0], 0);
            close(inPipe[0]);
            close(inPipe[1]);
            signal(SIGPIPE, SIG_DFL);  // an ignored signal would stay ignored across exec
        }
        if (limits.failingOutput) {
            int full = open("/dev/full", O_WRONLY);
            dup2(full, 1);
            close(full);
        }
        if (limits.unprivileged && !dropPrivileges()) {
            _exit(ChildCannotDrop);
        }
        if (chdir(workdir.c_str()) != 0) {
            _exit(ChildCannotEnter);
        }
        if (limits.fileSizeLimit >= 0) {
            // Ignored signals stay ignored across exec: the tool sees EFBIG.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(limits.fileSizeLimit);
            limit.rlim_max = static_cast<rlim_t>(limits.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(ChildCannotExec);
            }
        }
        setenv("TZ", limits.tz.c_str(), 1);
        alarm(limits.timeoutSeconds);  // the alarm survives exec
        execv(binary.c_str(), argv.data());
        _exit(ChildCannotExec);
    }
    std::thread feeder;
    if (limits.input) {
        close(inPipe[0]);
        feeder = std::thread(feed, inPipe[1], std::cref(*limits.input));
    }
    ToolResult result = collectChild(pid, outPipe, errPipe);
    if (feeder.joinable()) {
        feeder.join();
    }
    return result;
}

bool fileSizeLimitsPossible(std::string&) {
    return true;
}

bool unprivilegedRunsPossible(const std::string& binary, std::string& why) {
    if (geteuid() != 0) {
        return true;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (!dropPrivileges()) {
            _exit(1);
        }
        _exit(access(binary.c_str(), X_OK) == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 1) {
        why = "root cannot drop its privileges here";
    } else if (code != 0) {
        why = "user " + std::to_string(UnprivilegedId) + " cannot execute " + binary;
    }
    return code == 0;
}

void openForReading(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), st.st_mode | S_IRUSR | S_IXUSR | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH);
        for (const std::string& name : listDir(path)) {
            openForReading(path + "/" + name);
        }
    } else {
        chmod(path.c_str(), st.st_mode | S_IRUSR | S_IRGRP | S_IROTH);
    }
}

KilledRun::KilledRun(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workdir) {
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(workdir.c_str()) == 0) {
            execv(binary.c_str(), argv.data());
        }
        _exit(127);
    }
    process_ = pid;
}

KilledRun::~KilledRun() {
    kill();
}

bool KilledRun::kill() {
    if (process_ <= 0) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(process_);
    process_ = -1;
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    if (running) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return running;
}
