#pragma once
// A D2XX library for the FTDI fuzz targets: one adapter whose bytes follow a
// script drawn from the fuzz input.
//
// Script: each byte is a byte the adapter has received, with 0xF5 as an
// escape: F5 00 is a pause (a read that asks for more gets what came before
// it and times out), F5 01 a read that fails, F5 02 a queue-status call that
// fails, F5 03 ends what the adapter has received so far: what follows
// arrives only after the next write (the instrument's answer to it), F5 and
// any other byte that byte itself. After the script the adapter is silent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "backends/ftdi/d2xx.h"

namespace karvelo::fuzz {

class ScriptedAdapter : public ftdi::D2xx {
  public:
    static constexpr std::uint8_t kEscape = 0xF5;

    // Appends the script in `bytes` (see above).
    void Script(const std::uint8_t* data, std::size_t size) {
        std::deque<Event>* to = answers_.empty() ? &events_ : &answers_.back();
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] != kEscape || i + 1 == size) {
                to->push_back({Event::kByte, data[i]});
                continue;
            }
            const std::uint8_t code = data[++i];
            if (code == 0x00) {
                to->push_back({Event::kPause, 0});
            } else if (code == 0x01) {
                to->push_back({Event::kReadFails, 0});
            } else if (code == 0x02) {
                to->push_back({Event::kStatusFails, 0});
            } else if (code == 0x03) {
                to = &answers_.emplace_back();
            } else {
                to->push_back({Event::kByte, code});
            }
        }
    }

    ftdi::FT_HANDLE handle() { return this; }
    bool isOpen() const { return open_; }
    // Calls that found the script used up.
    int callsAfterEnd() const { return callsAfterEnd_; }
    const std::string& written() const { return written_; }
    const std::vector<std::string>& writes() const { return writes_; }

    ftdi::FT_STATUS Open(int index, ftdi::FT_HANDLE* h) override {
        *h = nullptr;
        if (index != 0 || open_) return ftdi::FT_DEVICE_NOT_FOUND;
        open_ = true;
        *h = this;
        return ftdi::FT_OK;
    }
    ftdi::FT_STATUS Close(ftdi::FT_HANDLE h) override {
        if (h != this || !open_) return ftdi::FT_INVALID_HANDLE;
        open_ = false;
        return ftdi::FT_OK;
    }
    ftdi::FT_STATUS Read(ftdi::FT_HANDLE h, void* buffer, ftdi::DWORD count,
                         ftdi::DWORD* got) override {
        *got = 0;
        if (h != this) return ftdi::FT_INVALID_HANDLE;
        if (events_.empty()) ++callsAfterEnd_;
        auto* out = static_cast<char*>(buffer);
        while (*got < count && !events_.empty()) {
            const Event e = events_.front();
            if (e.kind == Event::kStatusFails) {
                events_.pop_front();
                continue;
            }
            events_.pop_front();
            if (e.kind == Event::kReadFails) return ftdi::FT_IO_ERROR;
            if (e.kind == Event::kPause) break;
            out[(*got)++] = static_cast<char>(e.byte);
        }
        return ftdi::FT_OK;
    }
    ftdi::FT_STATUS Write(ftdi::FT_HANDLE h, const void* bytes, ftdi::DWORD count,
                          ftdi::DWORD* written) override {
        *written = 0;
        if (h != this) return ftdi::FT_INVALID_HANDLE;
        written_.append(static_cast<const char*>(bytes), count);
        writes_.emplace_back(static_cast<const char*>(bytes), count);
        *written = count;
        if (!answers_.empty()) {
            events_.insert(events_.end(), answers_.front().begin(), answers_.front().end());
            answers_.pop_front();
        }
        return ftdi::FT_OK;
    }
    ftdi::FT_STATUS SetBaudRate(ftdi::FT_HANDLE h, ftdi::ULONG) override { return Mine(h); }
    ftdi::FT_STATUS SetDataCharacteristics(ftdi::FT_HANDLE h, ftdi::UCHAR, ftdi::UCHAR,
                                           ftdi::UCHAR) override {
        return Mine(h);
    }
    ftdi::FT_STATUS SetDtr(ftdi::FT_HANDLE h) override { return Mine(h); }
    ftdi::FT_STATUS ClrDtr(ftdi::FT_HANDLE h) override { return Mine(h); }
    ftdi::FT_STATUS SetTimeouts(ftdi::FT_HANDLE h, ftdi::ULONG, ftdi::ULONG) override {
        return Mine(h);
    }
    // The bytes that have come: those before the next pause or failure.
    ftdi::FT_STATUS GetQueueStatus(ftdi::FT_HANDLE h, ftdi::DWORD* waiting) override {
        *waiting = 0;
        if (h != this) return ftdi::FT_INVALID_HANDLE;
        if (events_.empty()) ++callsAfterEnd_;
        if (!events_.empty() && events_.front().kind == Event::kStatusFails) {
            events_.pop_front();
            return ftdi::FT_IO_ERROR;
        }
        for (const Event& e : events_) {
            if (e.kind != Event::kByte) break;
            ++*waiting;
        }
        return ftdi::FT_OK;
    }
    ftdi::FT_STATUS GetDeviceInfo(ftdi::FT_HANDLE h, ftdi::ULONG* device, ftdi::DWORD* id,
                                  char* serial, char* description) override {
        if (h != this) return ftdi::FT_INVALID_HANDLE;
        *device = 0;
        *id = 0;
        const std::string_view sn = "FZ0001";
        sn.copy(serial, sn.size());
        serial[sn.size()] = '\0';
        description_.copy(description, description_.size());
        description[description_.size()] = '\0';
        return ftdi::FT_OK;
    }

    // What the adapter calls itself (at most 63 bytes).
    void Describe(std::string_view description) {
        description_ = std::string(description.substr(0, 63));
    }

  private:
    struct Event {
        enum Kind : std::uint8_t { kByte, kPause, kReadFails, kStatusFails } kind;
        std::uint8_t byte;
    };
    ftdi::FT_STATUS Mine(ftdi::FT_HANDLE h) const {
        return h == this ? ftdi::FT_OK : ftdi::FT_INVALID_HANDLE;
    }

    std::deque<Event> events_;
    std::deque<std::deque<Event>> answers_;  // one per write to come
    std::string written_;
    std::vector<std::string> writes_;
    std::string description_;
    bool open_ = false;
    int callsAfterEnd_ = 0;
};

}  // namespace karvelo::fuzz
