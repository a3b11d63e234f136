#pragma once
// Captures what this process writes to one descriptor (1 or 2) while alive:
// the descriptor points at an in-memory file meanwhile, so child programs
// that inherit it are captured too.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

class OutputCapture {
public:
    explicit OutputCapture(int descriptor) : descriptor_(descriptor) {
        if (descriptor_ == 1) std::fflush(stdout);
        file_ = ::memfd_create("tolvane-capture", MFD_CLOEXEC);
        if (file_ < 0) throw std::runtime_error("memfd_create failed");
        saved_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
        ::dup2(file_, descriptor_);
    }
    ~OutputCapture() { finish(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Where the descriptor pointed before the capture (-1 once finished).
    [[nodiscard]] int savedDescriptor() const { return saved_; }
    // The captured file (-1 once finished).
    [[nodiscard]] int file() const { return file_; }

    // Restores the descriptor and answers everything written meanwhile.
    std::string finish() {
        if (saved_ >= 0) {
            if (descriptor_ == 1) std::fflush(stdout);
            ::dup2(saved_, descriptor_);
            ::close(saved_);
            saved_ = -1;
            ::lseek(file_, 0, SEEK_SET);
            char buffer[4096];
            ssize_t count = 0;
            while ((count = ::read(file_, buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(count));
            ::close(file_);
            file_ = -1;
        }
        return text_;
    }

private:
    int descriptor_;
    int file_ = -1;
    int saved_ = -1;
    std::string text_;
};

}  // namespace tolvane::testing
