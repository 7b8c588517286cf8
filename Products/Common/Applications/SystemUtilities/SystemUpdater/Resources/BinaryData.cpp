// The updater's resource table over the bytes that juceaide generates from the
// files in this folder and from the build (fonts, drawn images).

#include "Products/Common/Applications/Source/BinaryData.h"

#include "VeskResourceBytes.h"

#include <cstring>

namespace BinaryData
{
// Kept in step with originalFilenames: entry i of each list names the same resource, so both lists
// must keep the same order.
const char* const namedResourceList[namedResourceListSize] = {
    "NotoSansJPRegular_ttf",
    "RobotoRegular_ttf",
    "iconArrowDown_png",
    "VeskLogosmall_png",
    "jaJP_txt",
    "veskusbsystemupdatericon_png",
    "VeskSystemUpdater_png",
};

const char* const originalFilenames[namedResourceListSize] = {
    "NotoSansJP-Regular.ttf",
    "Roboto-Regular.ttf",
    "iconArrowDown.png",
    "VeskLogo-small.png",
    "ja-JP.txt",
    "vesk-usb-system-updater-icon.png",
    "VeskSystemUpdater.png",
};

namespace
{
// Case labels need constant values, so hashResourceName is evaluated at compile time here; a name
// whose hash matches no label gives null and a size of 0.
const char* bytesFor (const char* name, int& size)
{
    namespace R = VeskResourceBytes;

    switch (hashResourceName (name))
    {
        case hashResourceName ("NotoSansJPRegular_ttf"):        size = R::NotoSansJPRegular_ttfSize;        return R::NotoSansJPRegular_ttf;
        case hashResourceName ("RobotoRegular_ttf"):            size = R::RobotoRegular_ttfSize;            return R::RobotoRegular_ttf;
        case hashResourceName ("iconArrowDown_png"):            size = R::iconArrowDown_pngSize;            return R::iconArrowDown_png;
        case hashResourceName ("VeskLogosmall_png"):            size = R::VeskLogosmall_pngSize;            return R::VeskLogosmall_png;
        case hashResourceName ("jaJP_txt"):                     size = R::jaJP_txtSize;                     return R::jaJP_txt;
        case hashResourceName ("veskusbsystemupdatericon_png"): size = R::veskusbsystemupdatericon_pngSize; return R::veskusbsystemupdatericon_png;
        case hashResourceName ("VeskSystemUpdater_png"):        size = R::VeskSystemUpdater_pngSize;        return R::VeskSystemUpdater_png;
        default: break;
    }

    size = 0;
    return nullptr;
}

// An exact, case-sensitive match by linear search; null or an unknown name gives -1.
int indexOf (const char* name)
{
    if (name != nullptr)
        for (int i = 0; i < namedResourceListSize; ++i)
            if (std::strcmp (name, namedResourceList[i]) == 0)
                return i;

    return -1;
}
}

const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes)
{
    // Cleared first so every failing path, including the early return below, leaves a size of 0.
    dataSizeInBytes = 0;

    // A hash match alone is not enough: "kBJP_txt" hashes like "jaJP_txt".
    if (indexOf (resourceNameUTF8) < 0)
        return nullptr;

    return bytesFor (resourceNameUTF8, dataSizeInBytes);
}

const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)
{
    auto index = indexOf (resourceNameUTF8);
    // Uses the same index as namedResourceList; null for an unknown name.
    return index >= 0 ? originalFilenames[index] : nullptr;
}
}
