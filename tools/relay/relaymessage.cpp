#include "relaymessage.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace {

class TopLevel : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevel> {
public:
    explicit TopLevel(RelayMessage& message)
        : m_message(message)
    {
    }

    bool Default() { return value(false, {}); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return value(true, QByteArrayView(text, qsizetype(length)));
    }
    // Numbers are kept as text (never out of range) and are no strings.
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return value(false, {}); }
    bool StartObject()
    {
        if (m_depth == 0)
            m_message.object = true;
        value(false, {});
        ++m_depth;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (m_depth != 1)
            return true;
        const QByteArrayView key(text, qsizetype(length));
        m_key = key == "type" ? Member::Type : key == "targetDeviceId" ? Member::Target : Member::Other;
        if (key == "fromDeviceId" || key == "fromDeviceType")
            m_message.namesSender = true;
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }
    bool StartArray()
    {
        value(false, {});
        ++m_depth;
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        --m_depth;
        return true;
    }

private:
    enum class Member { Other, Type, Target };

    // A member's value at the top level; a later member of the same name wins, as in any JSON object reader.
    bool value(bool isString, QByteArrayView text)
    {
        if (m_depth != 1)
            return true;
        if (m_key == Member::Type)
            m_message.type = isString ? text.toByteArray() : QByteArray();
        else if (m_key == Member::Target)
            m_message.target = isString ? QString::fromUtf8(text) : QString();
        m_key = Member::Other;
        return true;
    }

    RelayMessage& m_message;
    int m_depth = 0;
    Member m_key = Member::Other;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

RelayMessage RelayMessage::read(QByteArrayView json)
{
    RelayMessage message;
    rapidjson::MemoryStream stream(json.data(), size_t(json.size()));
    TopLevel handler(message);
    rapidjson::Reader reader;
    // Iterative: nesting costs heap, not stack, however deep a device makes it. The reader takes a NUL for the end
    // of its input, so it stops after the object and what follows is judged here: whitespace only, or the message
    // is no object (forwarding appends to what the object's closing brace ends).
    constexpr unsigned flags
        = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag;
    if (reader.Parse<flags>(stream, handler).IsError() || !message.object)
        return {};
    const qsizetype after = qsizetype(stream.Tell());
    for (qsizetype i = after; i < json.size(); ++i) {
        if (!isSpace(json[i]))
            return {};
    }
    message.end = after - 1;
    return message;
}
