#pragma once
// Captures what this process writes to one descriptor (1 or 2) while alive.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

class OutputCapture {
public:
    explicit OutputCapture(int descriptor) : descriptor_(descriptor) {
        if (descriptor_ == 1) std::fflush(stdout);
        std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-capture-XXXXXX").string();
        file_ = ::mkstemp(pattern.data());
        if (file_ < 0) throw std::runtime_error("mkstemp failed");
        ::unlink(pattern.c_str());
        saved_ = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
        ::dup2(file_, descriptor_);
    }
    ~OutputCapture() { finish(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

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
