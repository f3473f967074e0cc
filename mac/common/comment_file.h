// The comments files that carry the users' per-file comments to the server, in CSV, XML or
// HTML. Calling order: initWithFileName, setHeader, setBody once per item, setEnd, then
// filePath for the caller's inventory node.
//
// The text is built in memory as UTF-8 and written once, in the server character set
// ("Server Charset"), whose name the XML and HTML headers declare. Characters the set
// cannot hold become "?" (see Encodings::convertFromUTF8): CSV has no way to carry them
// and the three formats should read alike; the rest of the comment still arrives. Under
// Shift-JIS that includes the extensions of code page 932 (circled digits, NEC and IBM
// rows), which strict Shift_JIS readers refuse.
//
// The file lives in a temporary folder of its own. Until setEnd has written it, the object
// owns file and folder and removes them when it goes; after that they belong to whoever
// takes filePath() (a node marked for deletion removes both).
#pragma once

#include <memory>
#include <string>

class FileParamInfo;

class CommentFile {
public:
    // "Comment File Type": 0 CSV, 1 XML, 2 HTML.
    enum Type { CSV = 0, XML = 1, HTML = 2 };

    virtual ~CommentFile();
    CommentFile(const CommentFile&) = delete;
    CommentFile& operator=(const CommentFile&) = delete;

    // The writer for a "Comment File Type" value (an unknown value gives CSV), or nullptr
    // as initWithFileName.
    static std::unique_ptr<CommentFile> commentFileOfType(int type, const std::string& fileName,
                                                          int charsetIndex);
    // "csv", "xml", "html".
    static std::string extensionOfType(int type);

    virtual void setHeader() = 0;
    virtual void setBody(const FileParamInfo& node) = 0;
    // Appends the format's end and writes the file (not atomically), once; later calls do
    // nothing. Throws JobError("Cannot Create File", "") when writing fails; the file and
    // its folder then still go with the object.
    void setEnd();
    // The text with the format's special characters replaced, in one pass.
    virtual std::string validateData(const std::string& text) const = 0;

    const std::string& filePath() const { return _filePath; }
    // The text built so far (UTF-8).
    const std::string& fileData() const { return _fileData; }

protected:
    CommentFile() = default;
    // Makes a fresh temporary folder and the empty file `fileName` in it. False when either
    // cannot be made, or when the name is not a plain file name (it would leave the folder).
    bool create(const std::string& fileName, int charsetIndex);
    template <class Writer>
    static std::unique_ptr<Writer> make(const std::string& fileName, int charsetIndex)
    {
        std::unique_ptr<Writer> writer(new Writer());
        if (!writer->create(fileName, charsetIndex))
            return nullptr;
        return writer;
    }

    virtual std::string endText() const = 0;

    // The row fields of a node: "%qu" size, "%m/%d/%Y" local creation date, the comment
    // (empty when none was given).
    static std::string sizeText(const FileParamInfo& node);
    static std::string dateText(const FileParamInfo& node);
    static std::string commentText(const FileParamInfo& node);
    // The name of the server character set, for the headers.
    std::string encodingName() const;

    std::string _filePath;
    std::string _fileData;

private:
    std::string _folderPath;
    int _charsetIndex = 0;
    bool _hasEnd = false; // the end stays single when a failed write is tried again
    bool _isWritten = false;
};

class CSVCommentFile : public CommentFile {
public:
    static std::unique_ptr<CSVCommentFile> initWithFileName(const std::string& fileName,
                                                            int charsetIndex);
    void setHeader() override;
    void setBody(const FileParamInfo& node) override;
    std::string validateData(const std::string& text) const override;

private:
    friend class CommentFile;
    CSVCommentFile() = default;
    std::string endText() const override { return {}; }
};

class XMLCommentFile : public CommentFile {
public:
    static std::unique_ptr<XMLCommentFile> initWithFileName(const std::string& fileName,
                                                            int charsetIndex);
    void setHeader() override;
    void setBody(const FileParamInfo& node) override;
    std::string validateData(const std::string& text) const override;

private:
    friend class CommentFile;
    XMLCommentFile() = default;
    std::string endText() const override { return "</archive>\n"; }
};

class HTMLCommentFile : public CommentFile {
public:
    static std::unique_ptr<HTMLCommentFile> initWithFileName(const std::string& fileName,
                                                             int charsetIndex);
    void setHeader() override;
    void setBody(const FileParamInfo& node) override;
    std::string validateData(const std::string& text) const override;

private:
    friend class CommentFile;
    HTMLCommentFile() = default;
    std::string endText() const override { return "</table></body></html>"; }
};
