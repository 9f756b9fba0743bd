// The SSH key store. Its key list comes with the SFTP work; start-up makes the store and quit
// lets it go.
#pragma once

class NSshKeys {
public:
    NSshKeys();
    ~NSshKeys();
    NSshKeys(const NSshKeys&) = delete;
    NSshKeys& operator=(const NSshKeys&) = delete;
};
