// ID3 tags of MPEG-audio files: version 2 (2.2, 2.3 and 2.4) at the start of the
// file and version 1 at its end. Text is UTF-8 here; frames we write use Latin-1
// when the text fits and UTF-16 otherwise. Frames this class does not manage are
// kept when the tag is written back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int ID3_GENRE_COUNT = 148;
// The genre names by ID3v1 genre number.
extern const char* const Id3GenreNames[ID3_GENRE_COUNT];
constexpr int ID3_NO_GENRE = 255;

enum class Id3Field { Title, Artist, Album, Track, Year, Genre };

class CId3Tag {
public:
    // Reads the file's tags; version 2 frames win over version 1 fields. A file
    // without tags gives an empty tag; false only when the file cannot be read.
    bool Link(const std::string& path);

    // The field's text, empty when there is none.
    std::string GetText(Id3Field field) const;
    // A genre text that starts with "(N)" gives N (at most 255); otherwise 255.
    int GetGenreNum() const;
    bool HasPicture() const { return FindPicture() >= 0; }
    // The front cover when there is one, else the first picture.
    std::string GetPictureMimeType() const;
    std::string GetPictureData() const;

    // An empty text removes the field's frames.
    void SetText(Id3Field field, const std::string& text);
    void SetPicture(const std::string& mimeType, const std::string& data);  // replaces every picture
    void RemovePictures();

    // Writes both tags into the linked file (through CFileRewrite). A tag
    // left without content is removed. On failure the file is unchanged and error says why.
    bool Update(std::string* error = nullptr);

    struct Frame {
        std::string id;        // as in version 2.3/2.4
        std::uint16_t flags = 0;
        std::string body;      // as stored (still compressed or unsynchronised when its flags say so)
    };

private:
    int FindPicture() const;
    std::string FrameText(const std::string& id) const;
    void RemoveFrames(const std::string& id);

    std::string m_path;
    int m_version = 3;             // version 2 tag written: 3, or 4 when the file had 2.4
    std::uint64_t m_v2Bytes = 0;   // bytes of the existing version 2 tag at the start
    bool m_hadV1 = false;
    std::vector<Frame> m_frames;
    std::string m_v1Comment;       // kept when version 1 is written again
};
