// A heap buffer for request and reply frames that may carry secrets: zeroed
// when made, wiped and freed when it goes out of scope. Allocation failure
// leaves it empty (ok() false) instead of throwing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/wipe.h"

namespace ztkdm {

class SecureBuffer {
public:
    explicit SecureBuffer(size_t size)
        : data_(static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1))),
          size_(data_ != nullptr ? size : 0) {}
    ~SecureBuffer() {
        if (data_ == nullptr) return;
        SecureWipe(data_, size_);
        std::free(data_);
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    bool ok() const { return data_ != nullptr; }
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

private:
    uint8_t* data_;
    size_t size_;
};

}  // namespace ztkdm
