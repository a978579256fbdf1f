// The least a parallel driver of pallix's kind can do: keep up to N frames'
// `/bin/sh -c` running at once through posix_spawn, gather each one's
// standard output through a pipe, and write every frame's two announcements
// and its output in frame order. The frame at the head of the order writes
// straight through; the others are held until it is their turn. No checks,
// no signals, no reports: the floor the benchmark measures pallix -j N
// against.
//
//   parfloor N command in_keyword out_keyword f_frame l_frame
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

struct Job {
    pid_t pid = -1;
    int fd = -1;          // read end of the frame's stdout pipe, -1 once at end of file
    bool reaped = false;  // waited for
    std::string held;     // output gathered while an earlier frame was still running
};

void write_all(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

std::string frame_name(const char* prefix, int frame) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s%03d", prefix, frame);
    return name;
}

std::string announcements(const std::string& in_name, const std::string& out_name) {
    return "\n  Input file  = " + in_name + "\n\n File to be written = " + out_name + " \n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return 2;
    const int at_once = std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1;
    const std::string script = std::string(argv[2]) + " \"$1\" \"$2\"";
    const char* in_prefix = argv[3];
    const char* out_prefix = argv[4];
    const int first = std::atoi(argv[5]);
    const int last = std::atoi(argv[6]);
    // With FLOOR_DIRECT set, the command is a program spawned without sh.
    const bool direct = std::getenv("FLOOR_DIRECT") != nullptr;
    const size_t count = last > first ? static_cast<size_t>(last - first) + 1 : 1;

    std::vector<Job> jobs(count);
    std::unordered_map<pid_t, size_t> by_pid;
    size_t next = 0;     // next frame to start
    size_t head = 0;     // earliest frame whose output is not yet all written
    size_t running = 0;  // started and not both at end of file and waited for
    std::vector<pollfd> fds;
    std::vector<size_t> fd_job;

    auto finished = [&](size_t i) { return jobs[i].fd < 0 && jobs[i].reaped; };
    // Write out the head frame and every finished frame after it; the new
    // head's held output goes out with its announcements.
    auto advance = [&] {
        while (head < count && finished(head)) {
            ++head;
            if (head < next) {
                const int frame = first + static_cast<int>(head);
                const std::string text = announcements(frame_name(in_prefix, frame),
                                                       frame_name(out_prefix, frame)) +
                                         jobs[head].held;
                write_all(text.data(), text.size());
                std::string().swap(jobs[head].held);
            }
        }
    };

    while (head < count) {
        while (running < static_cast<size_t>(at_once) && next < count) {
            const int frame = first + static_cast<int>(next);
            std::string in_name = frame_name(in_prefix, frame);
            std::string out_name = frame_name(out_prefix, frame);
            int pipe_fds[2];
            if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
            if (at_once > 1) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            char* const args[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                  const_cast<char*>(script.c_str()), const_cast<char*>("sh"),
                                  in_name.data(), out_name.data(), nullptr};
            char* const program_args[] = {argv[2], in_name.data(), out_name.data(), nullptr};
            Job& job = jobs[next];
            if ((direct ? posix_spawn(&job.pid, argv[2], &actions, nullptr, program_args, environ)
                        : posix_spawn(&job.pid, "/bin/sh", &actions, nullptr, args, environ)) ==
                0) {
                by_pid[job.pid] = next;
            } else {
                job.reaped = true;
            }
            posix_spawn_file_actions_destroy(&actions);
            close(pipe_fds[1]);
            job.fd = pipe_fds[0];
            if (next == head) {
                const std::string text = announcements(in_name, out_name);
                write_all(text.data(), text.size());
            }
            ++next;
            ++running;
        }

        fds.clear();
        fd_job.clear();
        for (size_t i = head; i < next; ++i) {
            if (jobs[i].fd >= 0) {
                fds.push_back({jobs[i].fd, POLLIN, 0});
                fd_job.push_back(i);
            }
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), -1) > 0) {
            for (size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents == 0) continue;
                Job& job = jobs[fd_job[k]];
                char buffer[65536];
                const ssize_t n = read(job.fd, buffer, sizeof buffer);
                if (n > 0) {
                    if (fd_job[k] == head) {
                        write_all(buffer, static_cast<size_t>(n));
                    } else {
                        job.held.append(buffer, static_cast<size_t>(n));
                    }
                } else if (n == 0 || errno != EINTR) {
                    close(job.fd);
                    job.fd = -1;
                    if (job.reaped) --running;
                }
            }
        }
        size_t ended = 0;  // at end of file but not yet waited for
        for (size_t i = head; i < next; ++i) {
            if (jobs[i].fd < 0 && !jobs[i].reaped) ++ended;
        }
        // A frame whose pipe has ended has exited or is about to: wait for
        // any child until each of those has been waited for.
        while (ended > 0) {
            int status;
            const pid_t pid = waitpid(-1, &status, 0);
            if (pid < 0) break;
            const auto found = by_pid.find(pid);
            if (found == by_pid.end()) continue;
            Job& job = jobs[found->second];
            by_pid.erase(found);
            job.reaped = true;
            if (job.fd < 0) {
                --ended;
                --running;
            }
        }
        advance();
    }
    return 0;
}
