// An object told when the application's appearance turns light or dark.
#pragma once

class NThemeObserver {
public:
    virtual void ThemeHasChanged(bool dark) = 0;

    virtual ~NThemeObserver() = default;
};
