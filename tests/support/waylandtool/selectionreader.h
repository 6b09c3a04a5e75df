#pragma once

#include <string>
#include <vector>

class WaylandClient;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;

// Reads the clipboard selection through wlr-data-control, as a clipboard manager would: no window, no focus.
class SelectionReader {
public:
    enum class Result { Read, NoProtocol, NoSelection, TypeNotOffered, Failed };

    explicit SelectionReader(WaylandClient& client);
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // The selection's bytes in mimeType, exactly as its owner sends them.
    Result read(const std::string& mimeType, std::string* bytes);
    // What the current selection offers (after read()).
    const std::vector<std::string>& offeredTypes() const;

private:
    struct Offer {
        zwlr_data_control_offer_v1* offer;
        std::vector<std::string> types;
    };
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void finished(void* data, zwlr_data_control_device_v1*);
    static void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type);
    Offer* find(zwlr_data_control_offer_v1* offer);
    void forget(zwlr_data_control_offer_v1* offer);

    WaylandClient& m_client;
    zwlr_data_control_device_v1* m_device = nullptr;
    std::vector<Offer> m_offers;
    zwlr_data_control_offer_v1* m_selection = nullptr;
    std::vector<std::string> m_noTypes;
};
