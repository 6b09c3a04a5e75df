/*
 * Fetches the clipboard by listening to a data-control device and asking the current offer for its
 * bytes through a pipe. The constructor only creates the device and registers the callbacks; they
 * run while read() makes its round trips, filling the list of offers and marking one as the
 * selection. read() then checks the wanted type against that offer and collects the data until the
 * owner closes its end. The client must outlive the reader, whose destructor still destroys
 * protocol objects.
 */
#include "selectionreader.h"

#include "waylandclient.h"

#include "wayland/wlr-data-control-unstable-v1-client-protocol.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>

namespace {

// The owner writes the whole text and closes its end; a stalled owner must not hang the test.
bool readAll(int fd, std::string* bytes)
{
    char buffer[65536];
    for (;;) {
        // The ten seconds apply to each wait, not to the whole transfer, so a slow owner that
        // keeps sending is read to the end.
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            return false;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0)
            return false;
        // Appends to what the caller passed in, and a later failure leaves the part already read
        // there.
        bytes->append(buffer, size_t(count));
    }
}

} // namespace

SelectionReader::SelectionReader(WaylandClient& client)
    : m_client(client)
{
    // Without the protocol or a seat the device stays null, which read() reports as NoProtocol.
    if (!client.dataControl() || !client.seat())
        return;
    // The null entry is the primary selection's handler. libwayland aborts on an event without a
    // handler, so the manager has to be bound at version 1, which does not send that event.
    static const zwlr_data_control_device_v1_listener listener { &SelectionReader::dataOffer,
        &SelectionReader::selection, &SelectionReader::finished, nullptr };
    m_device = zwlr_data_control_manager_v1_get_data_device(client.dataControl(), client.seat());
    zwlr_data_control_device_v1_add_listener(m_device, &listener, this);
}

SelectionReader::~SelectionReader()
{
    for (const Offer& offer : m_offers)
        zwlr_data_control_offer_v1_destroy(offer.offer);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
}

SelectionReader::Result SelectionReader::read(const std::string& mimeType, std::string* bytes)
{
    if (!m_device)
        return Result::NoProtocol;
    // The first round trip creates the device, the second delivers the offer's types and the selection.
    if (!m_client.roundtrip() || !m_client.roundtrip())
        return Result::Failed;
    if (!m_selection)
        return Result::NoSelection;
    // This reference points into the list of offers, so it must not be used after events are
    // dispatched again.
    const auto& types = offeredTypes();
    if (std::find(types.begin(), types.end(), mimeType) == types.end())
        return Result::TypeNotOffered;
    int fds[2];
    if (::pipe(fds) != 0)
        return Result::Failed;
    zwlr_data_control_offer_v1_receive(m_selection, mimeType.c_str(), fds[1]);
    // The request has to leave the client before the wait below, or the owner would never be asked
    // to write. Our copy of the write end is then closed, since the pipe reports its end only when
    // no writer is left.
    wl_display_flush(m_client.display());
    ::close(fds[1]);
    const bool complete = readAll(fds[0], bytes);
    ::close(fds[0]);
    return complete ? Result::Read : Result::Failed;
}

const std::vector<std::string>& SelectionReader::offeredTypes() const
{
    for (const Offer& offer : m_offers) {
        if (offer.offer == m_selection)
            return offer.types;
    }
    return m_noTypes;
}

SelectionReader::Offer* SelectionReader::find(zwlr_data_control_offer_v1* offer)
{
    for (Offer& known : m_offers) {
        if (known.offer == offer)
            return &known;
    }
    return nullptr;
}

void SelectionReader::forget(zwlr_data_control_offer_v1* offer)
{
    // The current selection is kept even when the compositor announces the same offer twice.
    if (!offer || offer == m_selection)
        return;
    m_offers.erase(std::remove_if(m_offers.begin(), m_offers.end(),
                       [&](const Offer& known) {
                           if (known.offer != offer)
                               return false;
                           zwlr_data_control_offer_v1_destroy(offer);
                           return true;
                       }),
        m_offers.end());
}

void SelectionReader::dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    auto* self = static_cast<SelectionReader*>(data);
    static const zwlr_data_control_offer_v1_listener listener { &SelectionReader::offerType };
    // The offer is recorded before its listener is added, so that each type event finds its entry.
    self->m_offers.push_back({ offer, {} });
    zwlr_data_control_offer_v1_add_listener(offer, &listener, self);
}

void SelectionReader::selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer)
{
    auto* self = static_cast<SelectionReader*>(data);
    zwlr_data_control_offer_v1* previous = self->m_selection;
    // Set before forget(), which refuses to drop the current selection. A null offer means the
    // clipboard is empty, and the previous offer is still released.
    self->m_selection = offer;
    self->forget(previous);
}

void SelectionReader::finished(void* data, zwlr_data_control_device_v1*)
{
    static_cast<SelectionReader*>(data)->m_selection = nullptr;
}

void SelectionReader::offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type)
{
    if (Offer* known = static_cast<SelectionReader*>(data)->find(offer))
        known->types.emplace_back(type);
}
