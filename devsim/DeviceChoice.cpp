/*
 * Turns a device argument such as "brio:serial=X,page-words=128" into an options struct that
 * starts from its defaults. parseDeviceChoice() picks the struct by the kind before the colon,
 * then hands each key and value to applyBrio() or applyReedMax(). Those two return false for an
 * unknown key, while a malformed number or range throws from the small parsers below them. Both
 * cases end as an error text in the returned variant, so the caller gets either complete options
 * or a message. The help text at the end lists the same keys by hand.
 */
#include "DeviceChoice.h"

#include <sstream>

namespace devsim
{
namespace
{
    // Base 0 lets the prefix choose the radix: "0x10" is 16, "16" is 16 and "010" is octal 8. A
    // leading minus is accepted, which the status options rely on. Empty or oversized text makes
    // std::stol throw, and parseDeviceChoice() catches that as well.
    long number (const std::string& text)
    {
        size_t used = 0;
        const long value = std::stol (text, &used, 0);
        // std::stol stops quietly at the first character it can't use, so "12ms" would pass as 12
        // without this check.
        if (used != text.size())
            throw std::invalid_argument (text);
        return value;
    }

    // Empty text gives no parts and a trailing separator adds none, so "a,b," gives two parts. An
    // empty piece in front or in the middle is kept: "a,,b" gives three, the second one empty.
    std::vector<std::string> split (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::stringstream stream (text);
        std::string part;
        while (std::getline (stream, part, separator))
            parts.push_back (part);
        return parts;
    }

    // Reads NAME@start-end[@aux] items joined by '+'. For "FW@0x0-0x10+SB@0x10-0x200" the first
    // item splits at '@' into "FW" and "0x0-0x10", and the second field splits at '-' into 0 and
    // 16. The result replaces the whole default list, so every wanted range has to be named.
    std::vector<BrioOptions::Range> parseRanges (const std::string& text)
    {
        std::vector<BrioOptions::Range> ranges;
        for (const auto& item : split (text, '+'))
        {
            const auto fields = split (item, '@');
            if (fields.size() < 2)
                throw std::invalid_argument (item);
            // Exactly two bounds are required. As '-' is the separator, a negative bound such as
            // "-1-5" splits into three pieces and is refused.
            const auto bounds = split (fields[1], '-');
            if (bounds.size() != 2)
                throw std::invalid_argument (item);
            // A missing third field leaves aux at 0.
            ranges.push_back ({ fields[0], static_cast<uint16_t> (number (bounds[0])), static_cast<uint16_t> (number (bounds[1])),
                                static_cast<uint16_t> (fields.size() > 2 ? number (fields[2]) : 0) });
        }
        return ranges;
    }

    // Returns false only when no key matches, and keys are case-sensitive. Each value is converted
    // before it is assigned, so a throwing conversion leaves its field unchanged. On/off options
    // take any non-zero number as on. A new option needs a branch here and a line in
    // deviceChoiceHelp().
    bool applyBrio (BrioOptions& o, const std::string& key, const std::string& value)
    {
        if (key == "vid") o.vendorId = static_cast<uint16_t> (number (value));
        else if (key == "pid") o.productId = static_cast<uint16_t> (number (value));
        else if (key == "release") o.release = static_cast<uint16_t> (number (value));
        else if (key == "manufacturer") o.manufacturer = value;
        else if (key == "product") o.product = value;
        else if (key == "serial") o.serial = value;
        else if (key == "interface") o.interfaceName = value;
        else if (key == "os-descriptors") o.osDescriptors = number (value) != 0;
        else if (key == "page-words") o.pageWords = static_cast<uint16_t> (number (value));
        else if (key == "page-write-ms") o.pageWriteMs = static_cast<int> (number (value));
        else if (key == "record-version") o.recordVersion = static_cast<int> (number (value));
        else if (key == "ranges") o.ranges = parseRanges (value);
        else if (key == "reply-kind") o.replyKind = static_cast<int> (number (value));
        else if (key == "verify-status") o.verifyStatus = static_cast<int16_t> (number (value));
        else if (key == "verify-detail") o.verifyDetail = static_cast<int16_t> (number (value));
        else if (key == "info-status") o.infoStatus = static_cast<int16_t> (number (value));
        else if (key == "soundbank-name") o.soundbankName = value;
        else if (key == "soundbank-version") o.soundbankVersion = value;
        else if (key == "malformed-info") o.malformedInfo = number (value) != 0;
        else if (key == "fail-info") o.failInfo = number (value) != 0;
        else if (key == "stall-device-descriptor") o.stallDeviceDescriptor = number (value) != 0;
        else if (key == "hang-identity") o.hangIdentity = number (value) != 0;
        else if (key == "stall-command") o.stallCommand = static_cast<int> (number (value));
        else if (key == "hang-command") o.hangCommand = static_cast<int> (number (value));
        else if (key == "hang-from") o.hangFrom = static_cast<int> (number (value));
        else if (key == "short-reply-command") o.shortReplyCommand = static_cast<int> (number (value));
        else if (key == "short-reply-bytes") o.shortReplyBytes = static_cast<int> (number (value));
        else if (key == "vanish-after") o.vanishAfterTransfers = static_cast<int> (number (value));
        else if (key == "refuse-command") o.refuseCommand = static_cast<int> (number (value));
        else if (key == "refuse-from") o.refuseFrom = static_cast<int> (number (value));
        else if (key == "refuse-status") o.refuseStatus = static_cast<int16_t> (number (value));
        else return false;
        return true;
    }

    // Follows the same contract as applyBrio(): false for an unknown key, an exception for a bad
    // value. Keys shared by both kinds, such as "pid", are resolved separately, and here "pid"
    // sets the product ID of normal mode while "dfu-pid" sets the other.
    bool applyReedMax (ReedMaxOptions& o, const std::string& key, const std::string& value)
    {
        if (key == "vid") o.vendorId = static_cast<uint16_t> (number (value));
        else if (key == "pid") o.normalProductId = static_cast<uint16_t> (number (value));
        else if (key == "dfu-pid") o.dfuProductId = static_cast<uint16_t> (number (value));
        else if (key == "release") o.release = static_cast<uint16_t> (number (value));
        else if (key == "serial") o.serial = value;
        else if (key == "dfu-mode") o.startInDfuMode = number (value) != 0;
        else if (key == "reenumerate-ms") o.reenumerateDelayMs = static_cast<int> (number (value));
        else if (key == "leave-ms") o.leaveDelayMs = static_cast<int> (number (value));
        else if (key == "ignore-switch") o.ignoreModeSwitch = number (value) != 0;
        else if (key == "restart-ms") o.restartDelayMs = static_cast<int> (number (value));
        else if (key == "restart") o.restartAfterCompletion = number (value) != 0;
        else if (key == "transfer-size") o.transferSize = static_cast<uint16_t> (number (value));
        else if (key == "busy-polls") o.busyPolls = static_cast<int> (number (value));
        else if (key == "poll-timeout-ms") o.pollTimeoutMs = static_cast<int> (number (value));
        else if (key == "error-at-block") o.errorAtBlock = static_cast<int> (number (value));
        else if (key == "hang-at-block") o.hangAtBlock = static_cast<int> (number (value));
        else if (key == "manifest-status") o.manifestStatus = static_cast<int> (number (value));
        else if (key == "manifest-silent") o.manifestSilent = number (value) != 0;
        else if (key == "manifest-stall") o.manifestStall = number (value) != 0;
        else return false;
        return true;
    }
} // namespace

std::variant<DeviceChoice, std::string> parseDeviceChoice (const std::string& text)
{
    // Without a colon, find() gives npos and substr (0, npos) takes the whole text as the kind.
    const auto colon = text.find (':');
    const auto kind = text.substr (0, colon);
    DeviceChoice choice;

    if (kind == "brio")
        choice = BrioOptions();
    else if (kind == "reed-max")
        choice = ReedMaxOptions();
    else
        return "unknown device kind '" + kind + "' (brio or reed-max)";

    // This return has to come before the loop: npos + 1 wraps to 0, so "brio" itself would be read
    // as an option and rejected for lacking a value.
    if (colon == std::string::npos)
        return choice;

    // Options are applied from left to right, so a repeated key ends with its last value. The text
    // is cut at commas first, so a value can't contain one.
    for (const auto& option : split (text.substr (colon + 1), ','))
    {
        const auto equals = option.find ('=');
        if (equals == std::string::npos)
            return "option '" + option + "' needs a value (key=value)";

        // Only the first '=' separates, so "serial=A=B" gives the key "serial" and the value
        // "A=B".
        const auto key = option.substr (0, equals), value = option.substr (equals + 1);

        try
        {
            const bool known = std::visit (
                [&] (auto& options)
                {
                    // The lambda is compiled once for each kind of options. The branch must be
                    // chosen at compile time, because neither apply function accepts the other
                    // kind's struct.
                    if constexpr (std::is_same_v<std::decay_t<decltype (options)>, BrioOptions>)
                        return applyBrio (options, key, value);
                    else
                        return applyReedMax (options, key, value);
                },
                choice);

            // Returning an error here drops the options applied so far, so no half-configured
            // choice gets out.
            if (! known)
                return "unknown option '" + key + "' for " + kind;
        }
        catch (const std::exception&)
        {
            // Reached for text that isn't a number, for one out of range of long, and for a
            // malformed range list; the message quotes the value as given.
            return "bad value '" + value + "' for " + key;
        }
    }

    return choice;
}

// The keys and defaults in this text are not generated, so they must be kept in step by hand with
// the two apply functions and with the defaults of the option structs.
const char* deviceChoiceHelp()
{
    // A raw string keeps line breaks and quotes as typed; it ends at the first closing parenthesis
    // directly followed by a double quote, so the text must not contain that pair.
    return R"(Device kinds and their options (DEVICE is KIND or KIND:key=value,key=value...):

  brio        a "Brio" device in update mode: vendor-specific interface, one bulk pipe each
              way, Microsoft OS 2.0 descriptors naming the RPC interface class, the RPC
              protocol with programmer (0x1000-0x1004) and soundbank (0x23E9, 0x23EA) commands
    vid=0x7B3D pid=0x4F62 release=0x0102       USB IDs and bcdDevice
    manufacturer=Zenor product=Brio serial=BRIO0001 interface="Zenor RPC"   strings
    os-descriptors=1        0: no BOS / MS OS 2.0 descriptors
    page-words=256          page size of the info reply, in words
    page-write-ms=0         time to program one page: a write is answered once its pages are
    record-version=0        0: 16-byte range records, 1: 24-byte records
    ranges=FW@0x0-0x10+SB@0x10-0x200    NAME@start-end[@aux], start/end in units of 65536 words
    reply-kind=0x7453       0x7473: replies without a length word
    verify-status=0 verify-detail=N     answer of 0x23EA (detail: payload word 0)
    info-status=0 soundbank-name=... soundbank-version=...    answer of 0x23E9
  faults:
    malformed-info=1        info reply one word longer than its records
    fail-info=1             info command answers status -1, no payload
    stall-device-descriptor=1   GET_DESCRIPTOR(device) stalls
    hang-identity=1         GET_DESCRIPTOR(device) and of strings 1 to 3 are never answered
    stall-command=0x1003    STALL the OUT pipe at that command's frame
    hang-command=0x1003 hang-from=N   never answer that command from its N-th arrival on
    short-reply-command=0x1001 short-reply-bytes=6   answer that command with that many bytes only
    vanish-after=N          leave the bus after N bulk OUT transfers
    refuse-command=0x1003 refuse-from=N refuse-status=-3   answer that command with a negative
                            status from its N-th arrival on (0: the first), writing nothing

  reed-max    a "Reed Max" device: normal mode with a DFU runtime interface; the class request
              0xF2 sends it off the bus and back in DFU mode; DFU 1.1 download with states and
              poll time-outs, manifestation, and 0xF3 after which it restarts in normal mode
    vid=0x7B3D pid=0x4F74 dfu-pid=0x4F75 release=0x0203
    serial=REEDMAX0001      serial number string
    dfu-mode=0              1: start in DFU mode
    reenumerate-ms=300      time off the bus when switching into DFU mode
    leave-ms=0              time still on the bus in normal mode after the mode switch
    restart-ms=300          time off the bus when restarting after 0xF3 (default: reenumerate-ms)
    restart=1               0: acknowledge 0xF3 and stay on the bus in DFU mode
    transfer-size=2060      wTransferSize of the DFU functional descriptor
    busy-polls=0 poll-timeout-ms=0   GETSTATUS answers dfuDNBUSY this often per block
  faults:
    ignore-switch=1         0xF2 is acknowledged and the device stays in normal mode
    error-at-block=N        GETSTATUS after block N reports errWRITE in dfuERROR
    hang-at-block=N         the DNLOAD of block N is never answered
    manifest-status=7       the first GETSTATUS after the end of the download reports this
                            bStatus (7: errVERIFY) in dfuERROR: the image is refused
    manifest-silent=1       that GETSTATUS is never answered (the device resets as it manifests)
    manifest-stall=1        the end of the download (zero-length DNLOAD) is stalled
)";
}
} // namespace devsim
