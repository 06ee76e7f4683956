/*
 * Turns a source address into a provider, and text from a component into a list of stream ids.
 * CreateVideoProvider filters an address by length and scheme, hands the address and its derived
 * host to a new provider, and gives that provider up if its own SetURL refuses the address.
 * QueryStreamIdList fetches the text through COM and passes it to ParseStreamIdList, which works
 * without COM. Only CreateVideoProvider takes the process-wide lock.
 */
#include "engine/provider/video_provider_factory.h"

#include <boost/regex.hpp>
#include <cwctype>
#include <mutex>

#include "engine/provider/stream_id_list_source.h"
#include "engine/provider/vistrana_video_db_provider.h"
#include "engine/util/text_utils.h"

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

const boost::wregex& AcceptedSchemes() {
    static const boost::wregex pattern(
        L"(Torvane|VsDBFile|STorvane|VsDBNetwork|BriskoCam|vsvideo|torvane|vsdbfile|storvane|vsdbnetwork|"
        L"briskocam|axrtsphttp|accrtsphttp|vssguid|testvideo|http|rtsp|iframeprovider)(.*)");
    return pattern;
}

// The host a provider keeps: for "iframeprovider" the text up to the next "/"
// after "iframeprovider://"; for database addresses the base path (the text
// after the last "@", so the password part never reaches the host); for any
// other scheme the whole address. Cut before the first "&q=".
std::wstring HostOf(const std::wstring& scheme, const std::wstring& address) {
    std::wstring host;
    const std::wstring lower = [&] {
        std::wstring s = scheme;
        for (wchar_t& c : s)
            c = static_cast<wchar_t>(std::towlower(c));
        return s;
    }();
    if (scheme == L"iframeprovider") {
        const std::wstring prefix = L"iframeprovider://";
        if (address.compare(0, prefix.size(), prefix) == 0) {
            host = address.substr(prefix.size(), 1024);
            host = host.substr(0, host.find(L'/'));
        }
    } else if (lower == L"vsdbfile" || lower == L"vsdbnetwork") {
        const size_t at = address.find(L'@');
        host = at == std::wstring::npos ? std::wstring() : address.substr(at + 1);
    } else {
        host = address;
    }
    // A shorter host cannot hold the three-character marker.
    if (host.size() > 2) {
        const size_t q = host.find(L"&q=");
        if (q != std::wstring::npos)
            host.resize(q);
    }
    return host;
}

} // namespace

VideoProvider* CreateVideoProvider(const std::wstring& address) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    // Checked before the regex runs, so the longest text it has to match is 1024 characters.
    if (address.size() >= 1025)
        return nullptr;
    boost::wsmatch match;
    if (!boost::regex_match(address, match, AcceptedSchemes()))
        return nullptr;
    auto* provider = new CVistranaVideoDBProvider;
    provider->SetFactoryAddress(address, HostOf(match[1].str(), address));
    if (!provider->SetURL(address)) {
        delete provider;
        return nullptr;
    }
    return provider;
}

CVistranaVideoDBProvider* CreateDBProvider(const std::wstring&) { return new CVistranaVideoDBProvider; }

StreamIdList ParseStreamIdList(const std::wstring& text) {
    StreamIdList list;
    size_t begin = 0;
    // With no newline left, end becomes the text size and begin one more, which ends the loop:
    // "a\nb" gives begin 0, 2, then 4.
    while (begin <= text.size()) {
        size_t end = text.find(L'\n', begin);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring line = text.substr(begin, end - begin);
        if (!line.empty()) {
            if (line.size() >= 8 && line.find(L"vssguid:") != std::wstring::npos) {
                list.ids.push_back(line);
            } else {
                try {
                    size_t used = 0;
                    // Leading blanks and trailing text are accepted, so "12 cams" gives 12. A
                    // later number replaces an earlier one, and one too large for int throws and
                    // leaves it unchanged.
                    const int value = std::stoi(line, &used);
                    list.number = value;
                } catch (const std::exception&) {
                    // no number at the start: the number stays
                }
            }
        }
        begin = end + 1;
    }
    return list;
}

StreamIdList QueryStreamIdList(IUnknown* object) {
    StreamIdList list;
    if (object == nullptr)
        return list;
    IStreamIdListSource* source = nullptr;
    if (FAILED(object->QueryInterface(IID_IStreamIdListSource, reinterpret_cast<void**>(&source))) ||
        source == nullptr)
        return list;
    BSTR text = nullptr;
    const HRESULT hr = source->GetStreamIdList(&text);
    if (SUCCEEDED(hr) && SysStringLen(text) > 0)
        list = ParseStreamIdList(WideFromUtf16(text, SysStringLen(text)));
    // Runs after a failed call too, as SysFreeString accepts null.
    SysFreeString(text);
    source->Release();
    return list;
}
