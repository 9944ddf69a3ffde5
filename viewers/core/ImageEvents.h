#pragma once
// What a receive engine reports about the images it collects, in the order the bytes came:
// a page begins, a size arrives, the FILE SAVE text and its information arrive, an image
// ends. The terminal view takes these events and hands each image to the model of the
// viewer or graph window that shows it; the engine knows no window.
#include <QByteArray>

#include <cstdint>

namespace viewers {

// The images a machine sends, by the page that collects them. FileSave is a FULL image
// received in FILE SAVE mode.
enum class ImagePage
{
    Free,
    Full,
    FileSave,
    Part1,
    Part2,
    Part3,
    Part4
};

enum class ImageAxis
{
    X,
    Y
};

// An image that ended: the mode of the window that shows it and its size as announced.
struct ImageEnd
{
    ImagePage page = ImagePage::Full;
    int mode = 0;
    int width = 0;
    int height = 0;
    int dataMode = 2;
};

class ImageEvents
{
public:
    virtual ~ImageEvents() = default;
    // A page's image begins; for PART4 `type` is its type letter ("S".."N").
    virtual void ImagePageBegun(ImagePage /*page*/, std::uint8_t /*type*/) {}
    // A size of the page arrived (1..2000).
    virtual void ImageSizeReceived(ImagePage /*page*/, ImageAxis /*axis*/, int /*value*/) {}
    // The FILE SAVE mode ended with `lines` lines of text (the last one `columns` long).
    virtual void ImageTextReceived(int /*lines*/, int /*columns*/) {}
    // The information exchange gave the FILE SAVE image its save tag (9 bytes) and its
    // first text line (at most 30 bytes); with no reply both are the defaults.
    virtual void ImageInfoReceived(const QByteArray& /*tag*/, const QByteArray& /*text*/) {}
    // A page's image is complete.
    virtual void ImageEnded(const ImageEnd& /*end*/) {}
};

} // namespace viewers
