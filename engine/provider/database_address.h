#pragma once
// Database addresses: "VsDBFile://" password ":" key-length parameter "@" base
// path of the camera's files. The password part is percent-encoded for the
// three characters that would end it early or be mistaken for an escape
// (':' -> %3A, '@' -> %40, '%' -> %25), so every password round-trips.
//
// An address may hold a password: it is never logged, traced or shown.
#include <string>

// The address of a camera database for the viewer's tiles and exports.
std::wstring MakeDatabaseAddress(const std::wstring& password, int keyLength, const std::wstring& basePath);

// The password part of an address, encoded / decoded. Decoding turns every
// "%hh" (two hex digits) into its character and leaves other text unchanged.
std::wstring EncodeAddressPassword(const std::wstring& password);
std::wstring DecodeAddressPassword(const std::wstring& encoded);
