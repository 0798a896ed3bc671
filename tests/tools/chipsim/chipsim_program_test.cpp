// The terminal program: on the master side of a pseudo-terminal, as tools/pty/comport.py runs it,
// it answers the identification query that a port opened on the other side sends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const int kAnswerWaitMs = 5000;

// The program on a terminal's master side; the test holds the slave side, raw, like a COM port.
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

std::vector<unsigned char> identificationQuery()
{
    std::vector<unsigned char> q(16, 0x80);
    for (unsigned char b : {0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC})
    {
        q.push_back(b);
    }
    return q;
}

TEST(ChipSimProgram, AnswersTheIdentificationQueryOnATerminal)
{
    ProgramOnTerminal program({"--chip-id=0x200E87F2"});
    ASSERT_TRUE(program.started());
    program.write(identificationQuery());
    const std::vector<unsigned char> answer = program.read(10, kAnswerWaitMs);
    ASSERT_EQ(answer.size(), 10u);
    EXPECT_EQ(answer, (std::vector<unsigned char>{0xFE, 0x00, 0xFD, 0xC0, 0x00, 0xF2, 0x87, 0x0E,
                                                  0x20, 0xFC}));
}

TEST(ChipSimProgram, SendsHeartbeatsOnRealTime)
{
    ProgramOnTerminal program({});
    ASSERT_TRUE(program.started());
    // The bring-up's heartbeat start: global command 2, phase all ones.
    program.write({0xFE, 0x00, 0xFD, 0x6F, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x5B, 0xFC});
    const std::vector<unsigned char> beat = program.read(28, kAnswerWaitMs);
    ASSERT_EQ(beat.size(), 28u); // five words
    EXPECT_EQ(beat[3], 0x6F);
    EXPECT_EQ(beat[4], 11);
}

TEST(ChipSimProgram, RefusesAnUnknownOption)
{
    const std::string command = std::string(VN_CHIPSIM_PROGRAM) + " --no-such-option 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
