/*
 * Runs the chip simulator program as a child process whose standard input and output are the
 * master side of a new pseudo-terminal. The test writes and reads the slave side in raw mode, as
 * it would a serial port. A failed setup step leaves pid_ or slave_ at -1, so started() is checked
 * before write or read. The destructor stops the child with SIGTERM, waits for it, and closes both
 * ends.
 */
#pragma once

// The chip simulator's program on a pseudo-terminal's master side; the test holds the slave side,
// raw, like a COM port. VN_CHIPSIM_PROGRAM names the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ChipSimTestKit
{

class ProgramOnTerminal
{
public:
    explicit ProgramOnTerminal(const std::vector<std::string>& args)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        {
            return;
        }
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        pid_ = ::fork();
        if (pid_ == 0)
        {
            ::dup2(master_, STDIN_FILENO);
            ::dup2(master_, STDOUT_FILENO);
            std::vector<char*> argv{const_cast<char*>(VN_CHIPSIM_PROGRAM)};
            for (const std::string& a : args)
            {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ProgramOnTerminal()
    {
        if (pid_ > 0)
        {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (slave_ >= 0)
        {
            ::close(slave_);
        }
        if (master_ >= 0)
        {
            ::close(master_);
        }
    }

    bool started() const { return pid_ > 0 && slave_ >= 0; }
    int fd() const { return slave_; }
    void write(const std::vector<unsigned char>& bytes)
    {
        ASSERT_EQ(::write(slave_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads until count bytes are in or the wait ends.
    std::vector<unsigned char> read(std::size_t count, int waitMs)
    {
        std::vector<unsigned char> got;
        while (got.size() < count)
        {
            pollfd in{slave_, POLLIN, 0};
            // The wait applies to each poll, so a slow trickle can take longer than waitMs in all;
            // on a timeout, whatever has come so far is returned.
            if (::poll(&in, 1, waitMs) <= 0)
            {
                break;
            }
            unsigned char buffer[64];
            const ssize_t n = ::read(slave_, buffer, sizeof buffer);
            if (n <= 0)
            {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
};

} // namespace ChipSimTestKit
