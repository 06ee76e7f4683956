#pragma once
// CreateVideoProvider: turns a source address into a ready VideoProvider.
//
// The address is accepted when it begins with one of the installation's 18
// source schemes; every provider made is a CVistranaVideoDBProvider, whose own
// address check then accepts only the four database schemes, so any other
// accepted scheme still yields null. The factory runs under one process-wide
// lock. Addresses may hold a password: the factory never logs them, and the
// host it derives from a database address is its base path only.
#include <string>
#include <vector>

class VideoProvider;
class CVistranaVideoDBProvider;

// The owned new provider (address set), or null.
VideoProvider* CreateVideoProvider(const std::wstring& address);
// A database provider, constructed only (the address is not looked at).
CVistranaVideoDBProvider* CreateDBProvider(const std::wstring& address);

// Stream ids delivered as text by an installation component: lines holding
// "vssguid:" are ids, a line starting with a number sets the number.
struct StreamIdList {
    std::vector<std::wstring> ids;
    int number = 0;
};
StreamIdList ParseStreamIdList(const std::wstring& text);

struct IUnknown;
// Asks a component object for IStreamIdListSource (stream_id_list_source.h) and parses the text
// it delivers; the text and the interface are released again. An empty list when the object is
// null, lacks the interface, fails the call or delivers an empty text.
StreamIdList QueryStreamIdList(IUnknown* object);
