/*
 * Lists the PortMidi devices in a popup menu and opens the one picked as the input or output
 * stream, keeping the choice under a setting key. A change runs under a miditimer hold. It closes
 * the old stream before opening the new one. On success it saves the row text; on failure it falls
 * back to the Select row and shows a message box. It raises change1 on every path. The input
 * selector raises threadkill before its open and threadrun after it. The output selector counts
 * each sysex write in writes, which the poller compares around each packet.
 */
#include "portselectors.h"

#include "miditimer.h"
#include "rbframework/dialogs.h"
#include "rbframework/text.h"
#include "support/config.h"

namespace korvane
{

namespace
{

constexpr int bufferSize = 100; // events, both directions
constexpr int latencyMs = 0;    // output time stamps are ignored: every message goes out at once

void raise(const std::function<void()> &event)
{
    if (event)
        event();
}

} // namespace

PortSelector::PortSelector(rb::Window &window, QString name, int left, int top, int width, int height)
    : rb::PopupMenu(window, std::move(name), left, top, width, height)
{
}

void PortSelector::Refresh()
{
    PortMidiTSL midi;
    // With no devices last is -1, so the loop adds nothing and only the Select row stays.
    const int last = midi.CountDevices() - 1;

    DeleteAllRows();
    AddRow(QStringLiteral("Select"));
    ListIndex(0);

    for (int device = 0; device <= last; ++device) {
        const PortMidiDeviceInfoPtr info = midi.DeviceInfo(device);
        if (!info || !listed(*info))
            continue;
        // A row begins with its device number and a colon, such as "3:Name - Interface", which
        // Event_Change reads back to open device 3.
        AddRow(rb::Str(device) + ":" + info->Name() + " - " + info->InterfaceName());
    }

    const QString saved = config::getstring(settingKey());
    // Row 0 is skipped, so Select is never matched; if several rows match the saved text, the last
    // one is selected.
    for (int row = 1; row < ListCount(); ++row)
        if (rb::Same(List(row), saved))
            ListIndex(row);
}

void PortSelector::Event_Open()
{
    Refresh();
}

void PortSelector::Event_Change()
{
    // For the whole change, poller ticks return without reading, so no tick uses a stream being
    // replaced.
    const miditimer::Hold changing;
    changeStarts();
    if (stream)
        stream->Close();
    const int row = ListIndex();
    if (row >= 1) {
        stream = std::make_shared<PortMidiStreamTSL>();
        const QString text = List(row);
        // The device number is the text before the first ":"; a name may hold ":" too.
        const int device = int(rb::Val(rb::Left(text, rb::InStr(text, QStringLiteral(":")))));
        const int answer = open(*stream, device);
        openAttempted();
        portopen = answer == 0;
        if (answer == 0) {
            // A save that fails raises to the caller; the link it changed is reported first.
            try {
                config::putstring(settingKey(), text);
            } catch (...) {
                raise(change1);
                throw;
            }
        } else {
            // A failed open leaves the selector on Select and reports the PortMidi error code.
            ListIndex(0);
            rb::MsgBox(failurePrefix() + rb::Str(answer));
        }
    }
    raise(change1);
}

void PortSelector::Event_Close()
{
    if (stream)
        stream->Close();
}

midiin::midiin(rb::Window &window, QString name, int left, int top, int width, int height)
    : PortSelector(window, std::move(name), left, top, width, height)
{
}

int midiin::open(PortMidiStreamTSL &s, int device)
{
    return s.OpenInput(device, bufferSize);
}
QString midiin::settingKey() const
{
    return QStringLiteral("Minport");
}
QString midiin::failurePrefix() const
{
    return QStringLiteral("bad input port ");
}
void midiin::changeStarts()
{
    raise(threadkill);
}
void midiin::openAttempted()
{
    raise(threadrun);
}

midiout::midiout(rb::Window &window, QString name, int left, int top, int width, int height)
    : PortSelector(window, std::move(name), left, top, width, height)
{
}

int midiout::open(PortMidiStreamTSL &s, int device)
{
    return s.OpenOutput(device, bufferSize, latencyMs);
}
QString midiout::settingKey() const
{
    return QStringLiteral("Moutport");
}
QString midiout::failurePrefix() const
{
    return QStringLiteral("open midi output error:");
}

midiout::Written midiout::outlong(const rb::MemoryBlockPtr &message)
{
    if (!stream)
        return Written::Nothing;
    // The count grows before the write, so refused writes count too, and a tick ends after any
    // packet whose handling tried to write.
    ++writes;
    const int answer = stream->WriteSysEx(0, message, 0);
    if (answer != 0)
        rb::MsgBox(QStringLiteral("outlong error:") + rb::Str(answer));
    return answer == 0 ? Written::Whole : Written::Refused;
}

} // namespace korvane
