/*
 * Builds, at compile time, the table of instrument types indexed by type code, where each row is a
 * DeviceType that tells the device set which transport serves the code, how to trigger the
 * instrument, how long to let it settle, which status words and dialog fields apply, and which
 * transport-specific settings go with it. The builders Serial, Usb, Bus, Analog, Free and Pu fill
 * those transport-specific parts from small row structs, so that each table entry names only what
 * differs from the defaults. A static_assert checks that row i holds code i, and DeviceTypeOf
 * relies on this when it indexes the table directly. The exported lookups also hand out one row's
 * line profile for COM-port probing and the texts of channel and parameter list entries.
 */
#include "devices/catalogue.h"

#include <array>

#include "backends/ftdi/ftdi_readers.h"
#include "backends/serial/readers/almemo_reader.h"
#include "backends/serial/readers/line_reader.h"
#include "backends/serial/readers/shared_readers.h"

namespace karvelo::devices {
namespace {

using namespace std::string_view_literals;
using serial::ByteFilter;
using serial::Conversion;
using serial::LineAction;
using serial::LineProfile;
using serial::LineVariant;
using serial::Parity;
using T = Transport;
using A = RequestAction;

// --- Status words by result code (0, -1, ..., -5) ---------------------------

constexpr StatusRule kSerialRule = {
    .words = {"com error", "unavailable", "device error", "invalid", "error", nullptr}};
// Differs from kSerialRule only by sendFlags; the PU41/42 row (code 25) is the one serial row that
// uses it.
constexpr StatusRule kPuSerialRule = {
    .words = {"com error", "unavailable", "device error", "invalid", "error", nullptr},
    .sendFlags = true};
// Same words as kSerialRule except the first, which names USB instead of COM; used by the MAHR row
// and by every analog row through Analog.
constexpr StatusRule kUsbRule = {
    .words = {"usb error", "unavailable", "device error", "invalid", "error", nullptr}};
// Used by the PU-family USB rows, codes 11 to 18; like kPuSerialRule, it adds only sendFlags.
constexpr StatusRule kPuUsbRule = {
    .words = {"usb error", "unavailable", "device error", "invalid", "error", nullptr},
    .sendFlags = true};
// Used only by the IK220 counter-card row (code 20).
constexpr StatusRule kCardRule = {
    .words = {"pci error", "unavailable", "device error", "invalid", "error", nullptr}};
// The only rule with a word for result code -5, "out of range"; used by the Orbit and Marposs rows
// (codes 21 and 22).
constexpr StatusRule kNetworkRule = {
    .words = {"pci error", "unavailable", "device error", "invalid", "error", "out of range"}};
// The first bus keeps silent about missing answers.
constexpr StatusRule kFirstBusRule = {
    .words = {"usb error", nullptr, nullptr, "invalid", "error", nullptr},
    .storedWord = true,
    .silentMisses = true};
// Used by buses 2 to 8; unlike kFirstBusRule it has words for result codes -1 and -2, and it does
// not set silentMisses.
constexpr StatusRule kBusRule = {
    .words = {"usb error", "unavailable", "device error", "invalid", "error", nullptr},
    .storedWord = true};

// --- What the device configuration dialog shows for a type -----------------

constexpr std::uint16_t kValue = kFormValue;
// A COM-port gauge with one value: port and request; the hidden channel is "1".
constexpr DialogForm kComForm = {
    .shown = kFormPort | kFormRequest | kValue, .ports = PortFill::ComProbe, .channelForced = true};
// A COM-port instrument with channels.
constexpr DialogForm kComChannelForm = {.shown = kFormPort | kFormChannel | kFormRequest | kValue,
                                        .ports = PortFill::ComProbe};
// Same fields as kComForm but without channelForced, so the hidden channel is not pinned; only the
// Keyence row (code 27) uses it.
constexpr DialogForm kComNoChannelForm = {.shown = kFormPort | kFormRequest | kValue,
                                          .ports = PortFill::ComProbe};
// Shows the channel list, yet selects "1" whatever it held.
constexpr DialogForm kComForcedChannelForm = {
    .shown = kFormPort | kFormChannel | kFormRequest | kValue,
    .ports = PortFill::ComProbe,
    .channelForced = true};
// The TEXT input row (code 0) shows nothing but the text source field.
constexpr DialogForm kTextForm = {.shown = kFormTextSource};
// Given to the unused codes 7, 29, 55 and 56 through Free, so only the value field shows.
constexpr DialogForm kValueOnlyForm = {.shown = kValue};
// MAHR 16EXu: the port list is filled with USB entries, the serial field from the FTDI adapter
// list, and the channel is forced.
constexpr DialogForm kMahrForm = {.shown = kFormPort | kFormSerial | kFormRequest | kValue,
                                  .ports = PortFill::Usb,
                                  .serial = SerialFill::FtdiList,
                                  .channelForced = true};
// The default form of UsbRow, which every PU row and the MFP Control row keep; it adds the channel
// field to the MAHR layout.
constexpr DialogForm kPuForm = {
    .shown = kFormPort | kFormSerial | kFormChannel | kFormRequest | kValue,
    .ports = PortFill::Usb,
    .serial = SerialFill::FtdiList};
// The counter card: serial numbers come from the card list and the parameter field shows the
// entries given by ParameterEntryName, with the ports filled as PCI.
constexpr DialogForm kCardForm = {.shown = kFormSerial | kFormParameter | kFormRequest | kValue,
                                  .ports = PortFill::Pci,
                                  .serial = SerialFill::CardList,
                                  .channelForced = true};
// Network number, board number or free text in the serial field.
constexpr DialogForm kFreeSerialForm = {
    .shown = kFormPort | kFormSerial | kFormChannel | kFormRequest | kValue,
    .ports = PortFill::Usb,
    .serial = SerialFill::FreeText};
// The measuring-bus form adds the bus set-up field and keeps the serial field hidden.
constexpr DialogForm kBusForm = {
    .shown = kFormPort | kFormChannel | kFormRequest | kFormBusSetup | kValue,
    .ports = PortFill::Usb,
    .serial = SerialFill::KeptHidden};
// Analog inputs that do not take their input from the slot (the UMP-K rows, codes 51 to 54) get
// this form; Analog picks it.
constexpr DialogForm kFixedInputForm = {.shown = kFormPort | kFormRequest | kValue,
                                        .ports = PortFill::Usb,
                                        .serial = SerialFill::KeptHidden};

// --- Building blocks of the rows ---------------------------------------------

constexpr int kClose = 200;  // the usual closing wait of a request, ms
// Line terminators for the frame field of the serial rows; TESA TT10 (code 6) is the only row that
// ends on kLf.
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// A request that sends `bytes` and then waits closingWaitMs; rows that pass 0, such as TESA GTLXX
// USB, skip the usual 200 ms wait.
constexpr RequestRecipe Write(std::string_view bytes, int closingWaitMs = kClose) {
    // This braced order (action, bytes, wait) has to follow the field order of RequestRecipe.
    return {A::Write, bytes, closingWaitMs};
}
// A request that performs an action and sends no bytes, for example a DTR pulse, a break or an
// FTDI device request.
constexpr RequestRecipe Do(RequestAction action, int closingWaitMs = kClose) {
    return {action, {}, closingWaitMs};
}

// An instrument on a COM port. A line frame left out means no line framing
// (the reader takes the bytes apart itself).
struct SerialRow {
    // The default code of -1 never equals a row index, so a row that leaves out its code fails
    // RowsInCodeOrder and stops the build.
    int code = -1;
    std::string_view name = {};
    // Extra capability flags; Serial always adds kHoldsComPort, so a row does not list it.
    std::uint8_t caps = 0;
    // Left as {} when the instrument needs no trigger.
    RequestRecipe request = {};
    // The settle time of the type, in ms.
    int settleMs = 0;
    // Baud, data bits, parity and stop bits, plus the modem-line actions done before and after the
    // settings are applied.
    LineProfile port = {};
    // Terminator, length limits, byte filter, error markers and conversion; rows without one
    // (IBRit-md1, ALMEMO, OPTRIS) leave the framing to their reader.
    LineVariant frame = {};
    // The function that takes the instrument's reply apart.
    serial::SerialReaderFn reader = nullptr;
    // Rows that leave this out get the COM-port status words.
    const StatusRule* status = &kSerialRule;
    // ALMEMO (code 9) is the only row that sets this.
    std::string_view afterOpen = {};  // written right after opening
    // Defaults to the one-value COM form, which forces the channel to "1".
    DialogForm form = kComForm;
};

// Turns a SerialRow into a DeviceType on transport SerialCom. Caps always gain kHoldsComPort: for
// example, IBRit-md1's kSharedRequest | kFanOutReader becomes those two flags plus kHoldsComPort.
// The line profile, after-open text, frame and reader go together into the serial part.
constexpr DeviceType Serial(const SerialRow& r) {
    // The cast is needed because OR-ing two uint8_t values yields an int, which a braced
    // initializer would not narrow.
    return {
        .code = r.code,
        .name = r.name,
        .transport = T::SerialCom,
        .caps = static_cast<std::uint8_t>(r.caps | kHoldsComPort),
        .request = r.request,
        .settleMs = r.settleMs,
        .status = r.status,
        .form = r.form,
        .serial = {.line = r.port, .afterOpen = r.afterOpen, .frame = r.frame, .reader = r.reader}};
}

// An instrument behind an FTDI USB adapter.
struct UsbRow {
    // Starts at -1 for the same reason as in SerialRow: a forgotten code fails the static_assert.
    int code = -1;
    std::string_view name = {};
    std::uint8_t caps = 0;
    RequestRecipe request = {};
    int settleMs = 0;
    // Unlike SerialRow there is no default status rule, and each Usb row in the table names one.
    const StatusRule* status = nullptr;
    // The FTDI part: accepted description texts, line, request kind and reader.
    ftdi::FtdiRow adapter = {};
    // Defaults to the PU form, which most USB rows keep.
    DialogForm form = kPuForm;
};

// Caps pass through unchanged: no kHoldsComPort is added for USB adapters.
constexpr DeviceType Usb(const UsbRow& r) {
    return {.code = r.code,
            .name = r.name,
            .transport = T::FtdiUsb,
            .caps = r.caps,
            .request = r.request,
            .settleMs = r.settleMs,
            .status = r.status,
            .form = r.form,
            .ftdi = r.adapter};
}

// 57600 baud, 8 bits, 1 stop bit, no parity, with versionProbe on; Pu gives this line to every
// PU-family row.
constexpr ftdi::AdapterLine kPuLine = {.baud = 57600,
                                       .wordLength = ftdi::FT_BITS_8,
                                       .stopBits = ftdi::FT_STOP_BITS_1,
                                       .parity = ftdi::FT_PARITY_NONE,
                                       .versionProbe = true};
// 4800 baud, 7 bits, 2 stop bits, even parity; shared by MAHR 16EXu and MFP Control, which are not
// built through Pu.
constexpr ftdi::AdapterLine kMahrLine = {.baud = 4800,
                                         .wordLength = ftdi::FT_BITS_7,
                                         .stopBits = ftdi::FT_STOP_BITS_2,
                                         .parity = ftdi::FT_PARITY_EVEN};

// A PU interface: the description texts the open step takes, and further ones
// the device dialog lists; the line, request and reader are the family's.
constexpr ftdi::FtdiRow Pu(ftdi::FtdiRow row) {
    // Pu overwrites line, request and reader, so a row built through it names only its accepted
    // and alsoListed texts; anything else given for these three fields would be replaced.
    row.line = kPuLine;
    row.request = ftdi::FtdiRequest::PrintValues;
    row.reader = &ftdi::ReadPuReply;
    return row;
}

// A code no instrument uses; it still has a settle time.
constexpr DeviceType Free(DeviceType t) {
    // Free changes only the name: code, caps, settle time and form stay as given, which is how
    // code 7 keeps kHoldsComPort.
    t.name = "-";
    return t;
}

// Bus `number` (1 to 8) of the IBRit measuring bus.
struct BusTypeRow {
    // Starts at -1 so that a forgotten code fails the static_assert.
    int code = -1;
    std::string_view name = {};
    // Becomes bus.number of the type; the table uses 1 for code 30 up to 8 for code 37.
    int number = 0;
    // kFirstBusRule for bus 1, kBusRule for the others.
    const StatusRule* status = nullptr;
};

// Every bus type gets the same shape: kStoredResult caps, a BusLatch request with the usual 200 ms
// closing wait, a 50 ms settle time and the bus form; only code, name, number and status vary.
constexpr DeviceType Bus(const BusTypeRow& r) {
    return {.code = r.code,
            .name = r.name,
            .transport = T::IbritBus,
            .caps = kStoredResult,
            .request = Do(A::BusLatch),
            .settleMs = 50,
            .status = r.status,
            .form = kBusForm,
            .bus = {.number = r.number}};
}

// An analog input: raw conversion r gives (r - zero) / divisor * multiplier.
// A RedLab module takes its input from the slot, zero and divisor at half its
// range and the multiplier its full scale in volts; a UMP-K sensor set-up sits
// on board 0, channel 0.
struct AnalogTypeRow {
    // Starts at -1 so that a forgotten code fails the static_assert.
    int code = -1;
    std::string_view name = {};
    // The RedLab rows request WaitOnly; the UMP-K rows leave this empty.
    RequestRecipe request = {};
    int settleMs = 0;
    // Worked example with RedLab16xx 10V (zero 32768, divisor 32768, multiplier 10): a raw value
    // of 49152 gives (49152 - 32768) / 32768 * 10 = 5. With UMP-K 1208 (zero 2048, divisor 200), a
    // raw value of 2248 gives 1.
    analog::AnalogRow input = {};
};

// Every analog type uses kUsbRule; the form follows inputFromSlot, so the RedLab rows (codes 40 to
// 47) get kFreeSerialForm and the UMP-K rows (codes 51 to 54) get kFixedInputForm.
constexpr DeviceType Analog(const AnalogTypeRow& r) {
    return {.code = r.code,
            .name = r.name,
            .transport = T::AnalogInput,
            .request = r.request,
            .settleMs = r.settleMs,
            .status = &kUsbRule,
            .form = r.input.inputFromSlot ? kFreeSerialForm : kFixedInputForm,
            .analog = r.input};
}

// The library's bipolar range codes.
constexpr int kBip10Volts = 1;
constexpr int kBip5Volts = 0;
constexpr int kBip2Volts = 14;
constexpr int kBip1Volts = 4;

// The three caps shared by PU rows 11 to 18; the serial PU41/42 row writes out the same three
// flags itself.
constexpr std::uint8_t kPuFamily = kSharedRequest | kFanOutReader | kSendKeyResult;
// Short aliases keep each table row within a few lines.
constexpr auto kSetRts = LineAction::SetRts;
constexpr auto kClearRts = LineAction::ClearRts;
constexpr auto kSetDtr = LineAction::SetDtr;
constexpr auto N = Parity::None;
constexpr auto E = Parity::Even;
constexpr auto O = Parity::Odd;

// The reader of every row that relies on line framing through frame.
constexpr serial::SerialReaderFn kNumber = &serial::ReadNumberLine;

// Indexed by code.
// clang-format off
constexpr std::array<DeviceType, kDeviceTypeCount> kTable = {{
    /*  0 */ DeviceType{.code = 0, .name = "TEXT input", .transport = T::Text, .settleMs = 0, .form = kTextForm},
    /*  1 */ Serial({.code = 1, .name = "Sylvac duplex", .request = Write("?\r"), .settleMs = 200,
                     .port = {.baud = 4800, .dataBits = 7, .parity = E, .stopBits = 2, .after = {kClearRts, kSetDtr}},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .errorMarkers = "E"}, .reader = kNumber}),
    /*  2 */ Serial({.code = 2, .name = "Sylvac simplex", .request = Do(A::DtrPulse), .settleMs = 300,
                     .port = {.baud = 4800, .dataBits = 7, .parity = E, .stopBits = 2, .after = {kSetRts, kSetDtr}},
                     .frame = {.terminator = kCr, .maxLength = 98, .minLength = 5, .errorMarkers = "E"}, .reader = kNumber}),
    /*  3 */ Serial({.code = 3, .name = "IBRit-md1", .caps = kSharedRequest | kFanOutReader, .request = Do(A::IbritChannel, 0), .settleMs = 200,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1, .after = {kSetRts, kSetRts}},
                     .reader = &serial::ReadIbritDisplay, .form = kComChannelForm}),
    /*  4 */ Serial({.code = 4, .name = "Heidenhain ND", .request = Write("\x02"sv), .settleMs = 200,
                     .port = {.baud = 9600, .dataBits = 7, .parity = E, .stopBits = 2, .after = {kSetDtr, kSetRts}},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .errorMarkers = "E", .conversion = Conversion::SeparateSign}, .reader = kNumber}),
    /*  5 */ Serial({.code = 5, .name = "Starrett 2900", .request = Write("?\r"), .settleMs = 200,
                     .port = {.baud = 4800, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .errorMarkers = "E"}, .reader = kNumber}),
    /*  6 */ Serial({.code = 6, .name = "TESA TT10", .request = Do(A::Break), .settleMs = 200,
                     .port = {.baud = 1200, .dataBits = 7, .parity = E, .stopBits = 1, .after = {kClearRts, kSetDtr}},
                     .frame = {.terminator = kLf, .maxLength = 20, .minLength = 5, .errorMarkers = "E"}, .reader = kNumber}),
    /*  7 */ Free({.code = 7, .caps = kHoldsComPort, .settleMs = 200, .form = kValueOnlyForm}),  // still takes part in the COM-port open, never gets a port
    /*  8 */ Serial({.code = 8, .name = "TESA GTLXX USB", .request = Write("?\r", 0), .settleMs = 200,
                     .port = {.baud = 4800, .dataBits = 7, .parity = E, .stopBits = 2, .after = {kClearRts, kSetDtr}},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .errorMarkers = "E"}, .reader = kNumber, .form = kComForcedChannelForm}),
    /*  9 */ Serial({.code = 9, .name = "ALMEMO", .caps = kFanOutReader | kRequestOnlyAfterTrigger, .request = Write("s", 0), .settleMs = 200,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1, .before = {kSetDtr}},
                     .reader = &serial::ReadAlmemoList, .afterOpen = "N0\n\r", .form = kComChannelForm}),
    /* 10 */ Usb({.code = 10, .name = "MAHR 16EXu", .request = Do(A::FtdiDevice), .settleMs = 100, .status = &kUsbRule,
                  .adapter = {.accepted = {"16EXu"}, .line = kMahrLine, .request = ftdi::FtdiRequest::DtrPulse, .reader = &ftdi::Read16ExuLine}, .form = kMahrForm}),
    // The PU requests and readers bring their own waits.
    /* 11 */ Usb({.code = 11, .name = "PU 11", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU11"}})}),
    /* 12 */ Usb({.code = 12, .name = "PU 23", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU 23", "PU23"}})}),
    /* 13 */ Usb({.code = 13, .name = "PU 25", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU 25", "PU25"}})}),
    /* 14 */ Usb({.code = 14, .name = "PU 60", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU 60", "PU60"}, .alsoListed = {"PU 36", "PU36"}})}),
    /* 15 */ Usb({.code = 15, .name = "PU 300", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU 300", "PU300"}, .alsoListed = {"PU 36", "PU36"}})}),
    /* 16 */ Usb({.code = 16, .name = "PU xxx", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU"}})}),
    /* 17 */ Usb({.code = 17, .name = "MFP Control", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = {.accepted = {"MFP Control"}, .line = kMahrLine, .request = ftdi::FtdiRequest::MfpValue, .reader = &ftdi::ReadMfpReply}}),
    /* 18 */ Usb({.code = 18, .name = "PU 36", .caps = kPuFamily, .request = Do(A::FtdiDevice, 0), .settleMs = 50, .status = &kPuUsbRule,
                  .adapter = Pu({.accepted = {"PU 36", "PU36"}, .alsoListed = {"PU 300", "PU300", "PU 60", "PU60"}})}),
    /* 19 */ Serial({.code = 19, .name = "PU 26", .caps = kSharedRequest, .request = Do(A::Pu26Channel), .settleMs = 50,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .filter = ByteFilter::PlusAsBlank, .errorMarkers = "E"}, .reader = kNumber, .form = kComChannelForm}),
    /* 20 */ DeviceType{.code = 20, .name = "IK220", .transport = T::CounterCard, .request = Do(A::CounterCard, 0), .settleMs = 50, .status = &kCardRule, .form = kCardForm},
    /* 21 */ DeviceType{.code = 21, .name = "Solartron Orbit3", .transport = T::Orbit, .settleMs = 50, .status = &kNetworkRule, .form = kFreeSerialForm},
    /* 22 */ DeviceType{.code = 22, .name = "Marpos EasyBox", .transport = T::Marposs, .settleMs = 50, .status = &kNetworkRule, .form = kFreeSerialForm},
    /* 23 */ Serial({.code = 23, .name = "AE1IH", .request = Write("K"), .settleMs = 50,
                     .port = {.baud = 9600, .dataBits = 7, .parity = O, .stopBits = 2},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 10, .errorMarkers = "E", .conversion = Conversion::FixedPosition}, .reader = kNumber}),
    /* 24 */ Serial({.code = 24, .name = "Millimar 1245", .request = Write("M"), .settleMs = 10,
                     .port = {.baud = 38400, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .filter = ByteFilter::DropMarkAndComma, .errorMarkers = "E"}, .reader = kNumber}),
    // The PU41/42 frame: length and error marker are checked after it is taken apart.
    /* 25 */ Serial({.code = 25, .name = "PU41/42", .caps = kSharedRequest | kFanOutReader | kSendKeyResult, .request = Write("$PRI,0*57\r"), .settleMs = 50,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 95, .minLength = 0, .filter = ByteFilter::PlusAsBlank, .conversion = Conversion::None}, .reader = &serial::ReadPuList, .status = &kPuSerialRule, .form = kComChannelForm}),
    /* 26 */ Serial({.code = 26, .name = "SD1", .caps = kFanOutReader, .request = Write("?\r", 0), .settleMs = 10,
                     .port = {.baud = 4800, .dataBits = 7, .parity = E, .stopBits = 2, .after = {kClearRts, kSetDtr}},
                     .frame = {.terminator = kCr, .maxLength = 95, .minLength = 5, .errorMarkers = "E", .conversion = Conversion::None}, .reader = &serial::ReadSd1List, .form = kComChannelForm}),
    /* 27 */ Serial({.code = 27, .name = "Keyence GT2-UB1", .request = Write("SR,00,000\r\n", 0), .settleMs = 50,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 20, .minLength = 5, .filter = ByteFilter::BlankHeader, .errorMarkers = "E", .keepResultsOnReject = true}, .reader = kNumber, .form = kComNoChannelForm}),
    /* 28 */ Serial({.code = 28, .name = "EMS8186", .request = Write("?\r\n", 0), .settleMs = 50,
                     .port = {.baud = 9600, .dataBits = 7, .parity = O, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 98, .minLength = 5, .errorMarkers = "h:"}, .reader = kNumber}),
    /* 29 */ Free({.code = 29, .settleMs = 50, .form = kValueOnlyForm}),
    /* 30 */ Bus({.code = 30, .name = "IBRIT-BUS.1", .number = 1, .status = &kFirstBusRule}),
    /* 31 */ Bus({.code = 31, .name = "IBRIT-BUS.2", .number = 2, .status = &kBusRule}),
    /* 32 */ Bus({.code = 32, .name = "IBRIT-BUS.3", .number = 3, .status = &kBusRule}),
    /* 33 */ Bus({.code = 33, .name = "IBRIT-BUS.4", .number = 4, .status = &kBusRule}),
    /* 34 */ Bus({.code = 34, .name = "IBRIT-BUS.5", .number = 5, .status = &kBusRule}),
    /* 35 */ Bus({.code = 35, .name = "IBRIT-BUS.6", .number = 6, .status = &kBusRule}),
    /* 36 */ Bus({.code = 36, .name = "IBRIT-BUS.7", .number = 7, .status = &kBusRule}),
    /* 37 */ Bus({.code = 37, .name = "IBRIT-BUS.8", .number = 8, .status = &kBusRule}),
    /* 38 */ Free({.code = 38, .settleMs = 50}),
    /* 39 */ Free({.code = 39, .settleMs = 50}),
    /* 40 */ Analog({.code = 40, .name = "RedLab16xx 10V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip10Volts, .sampleRuns = 5, .zero = 32768, .divisor = 32768, .multiplier = 10}}),
    /* 41 */ Analog({.code = 41, .name = "RedLab16xx  5V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip5Volts, .sampleRuns = 5, .zero = 32768, .divisor = 32768, .multiplier = 5}}),
    /* 42 */ Analog({.code = 42, .name = "RedLab16xx  2V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip2Volts, .sampleRuns = 5, .zero = 32768, .divisor = 32768, .multiplier = 2}}),
    /* 43 */ Analog({.code = 43, .name = "RedLab16xx  1V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip1Volts, .sampleRuns = 5, .zero = 32768, .divisor = 32768, .multiplier = 1}}),
    /* 44 */ Analog({.code = 44, .name = "RedLab12xx 10V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip10Volts, .sampleRuns = 1, .zero = 2048, .divisor = 2048, .multiplier = 10}}),
    /* 45 */ Analog({.code = 45, .name = "RedLab12xx  5V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip5Volts, .sampleRuns = 1, .zero = 2048, .divisor = 2048, .multiplier = 5}}),
    /* 46 */ Analog({.code = 46, .name = "RedLab12xx  2V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip2Volts, .sampleRuns = 1, .zero = 2048, .divisor = 2048, .multiplier = 2}}),
    /* 47 */ Analog({.code = 47, .name = "RedLab12xx  1V", .request = Do(A::WaitOnly), .settleMs = 10,
                     .input = {.inputFromSlot = true, .rangeCode = kBip1Volts, .sampleRuns = 1, .zero = 2048, .divisor = 2048, .multiplier = 1}}),
    /* 48 */ Free({.code = 48, .settleMs = 100}),
    /* 49 */ Free({.code = 49, .settleMs = 100}),
    /* 50 */ Serial({.code = 50, .name = "OPTRIS IR Temp.", .request = Write("\x01"sv, 0), .settleMs = 10,
                     .port = {.baud = 9600, .dataBits = 8, .parity = N, .stopBits = 1}, .reader = &serial::ReadThermometer}),
    /* 51 */ Analog({.code = 51, .name = "UMP-K 1208", .settleMs = 100,
                     .input = {.rangeCode = kBip1Volts, .sampleRuns = 1, .zero = 2048, .divisor = 200, .multiplier = 1}}),
    /* 52 */ Analog({.code = 52, .name = "UMP-K 1208T", .settleMs = 100,
                     .input = {.rangeCode = kBip5Volts, .sampleRuns = 1, .zero = 2048, .divisor = 100, .multiplier = 1}}),
    // The factors are the doubles of 0.77 / 1000 and 1.54 / 1000, as the sensors were calibrated.
    /* 53 */ Analog({.code = 53, .name = "UMP-K 1608", .settleMs = 100,
                     .input = {.rangeCode = kBip2Volts, .sampleRuns = 1, .zero = 32768, .divisor = 1, .multiplier = 0.77 / 1000}}),
    /* 54 */ Analog({.code = 54, .name = "UMP-K 1608T", .settleMs = 100,
                     .input = {.rangeCode = kBip10Volts, .sampleRuns = 1, .zero = 32768, .divisor = 1, .multiplier = 1.54 / 1000}}),
    /* 55 */ Free({.code = 55, .settleMs = 100, .form = kValueOnlyForm}),
    /* 56 */ Free({.code = 56, .settleMs = 100, .form = kValueOnlyForm}),
    /* 57 */ Serial({.code = 57, .name = "Z-MIKE", .request = Write("GO\r", 0), .settleMs = 300,
                     .port = {.baud = 1200, .dataBits = 8, .parity = N, .stopBits = 1},
                     .frame = {.terminator = kCr, .maxLength = 98, .minLength = 5, .filter = ByteFilter::DropXonXoff, .errorMarkers = "E"}, .reader = kNumber}),

}};
// clang-format on

constexpr bool RowsInCodeOrder() {
    // Checked over every index, so a row that is swapped, duplicated or missing shows up as a code
    // mismatch.
    for (int i = 0; i < kDeviceTypeCount; ++i) {
        // The cast goes from a signed loop index to the unsigned index of std::array.
        if (kTable[static_cast<std::size_t>(i)].code != i) return false;
    }
    return true;
}
// Because this runs at compile time, a wrong row order or a builder row without its code stops the
// build, rather than DeviceTypeOf handing out the wrong type at run time.
static_assert(RowsInCodeOrder(), "row i of the device-type table must hold code i");

// Codes outside the table: nothing to open, request or show.
constexpr DeviceType kBelowTable = {.code = -1};
// kAboveTable differs from kBelowTable only by its 100 ms settle time; both carry code -1.
constexpr DeviceType kAboveTable = {.code = -1, .settleMs = 100};

// The entries of the card form's parameter field, read through ParameterEntryName.
constexpr std::array<std::string_view, 4> kParameterEntries = {"1Vss", "11\u00b5A", "EnDat", "SSI"};
// Channel list entries that come after the 51 numbers, at indices 51, 52 and 53.
constexpr std::array<std::string_view, 3> kChannelWords = {"max", "min", "max-min"};
// Channel texts "0" to "50"; ChannelEntryName relies on this array holding exactly 51 entries for
// its split point.
constexpr std::array<std::string_view, 51> kChannelNumbers = {
    "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12",
    "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25",
    "26", "27", "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38",
    "39", "40", "41", "42", "43", "44", "45", "46", "47", "48", "49", "50"};

}  // namespace

// Returns a reference to a static constexpr row, which stays valid for the whole program. Codes
// below kFirstDeviceType get kBelowTable, codes above kLastDeviceType get kAboveTable, and the
// rest index kTable directly, which is correct only because of the row-order static_assert.
const DeviceType& DeviceTypeOf(int code) {
    if (code < kFirstDeviceType) return kBelowTable;
    if (code > kLastDeviceType) return kAboveTable;
    return kTable[static_cast<std::size_t>(code)];
}

// The whole table in code order, for callers that list or scan the types.
std::span<const DeviceType> DeviceTypes() {
    return kTable;
}

// The profile of row 1 (Sylvac duplex): 4800 baud, 7 bits, even parity, 2 stop bits, then RTS
// cleared and DTR set.
const serial::LineProfile& ComProbeLineProfile() {
    return kTable[1].serial.line;
}

// Indices 0 to 50 give the number texts, and 51 onward give the words, so index 52 gives
// kChannelWords[1], "min". A negative index, or one at or past kChannelEntryCount, gives an empty
// view.
std::string_view ChannelEntryName(int index) {
    if (index < 0 || index >= kChannelEntryCount) return {};
    // The literal 51 has to match the size of kChannelNumbers.
    if (index < 51) return kChannelNumbers[static_cast<std::size_t>(index)];
    return kChannelWords[static_cast<std::size_t>(index - 51)];
}

// A negative index, or one at or past kParameterEntryCount, gives an empty view; otherwise the
// entry at that position of kParameterEntries, so index 2 gives "EnDat".
std::string_view ParameterEntryName(int index) {
    if (index < 0 || index >= kParameterEntryCount) return {};
    return kParameterEntries[static_cast<std::size_t>(index)];
}

}  // namespace karvelo::devices
