#ifndef STATUS_H
#define STATUS_H

#include <string>
#include <utility>

// The outcome of a call that can fail, as io/ and the run library return
// it: ok, or what failed (a code), on what (a file, an option) and why, in
// plain words. The app layer composes the message a user reads from it.
class Status
{
public:
    enum class Code {
        Ok,
        Unreadable,  // the input cannot be read at all (missing, not a file, not the format)
        Invalid,     // it was read, but what it holds cannot be used
        WriteFailed, // an output could not be written
        CannotCreate, // a folder could not be made
        NotWritable,  // a folder may not be written in
        Exists,      // an output is there already and may not be replaced
        Cancelled,   // the user asked to stop
        Stalled,     // a timed run's steps stopped advancing its clock
        NotFinite,   // volumes too large to be represented
        BadCellSize, // cells of no area, or of one beyond what a double holds
        Usage,       // the options ask for what the files cannot give (a class, a variable)
        OptionDiffers, // a resumed run's option is not the checkpoint's (subject: the option)
        InputChanged,  // an input file is not the one the checkpoint was taken with
        OtherTerrain,  // a checkpoint of another terrain
        BadGauges,   // a gauge file that cannot be used (a usage error)
        Locked,      // another run is writing into the output folder
    };

    // Success.
    Status() = default;

    static Status ok() { return Status(); }
    static Status error(Code code, std::string subject, std::string reason)
    {
        return Status(code, std::move(subject), std::move(reason));
    }

    bool isOk() const { return code_ == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return code_; }
    // The file or option that failed; may be empty.
    const std::string& subject() const { return subject_; }
    // Why, in plain words; may be empty (the code says it all).
    const std::string& reason() const { return reason_; }

private:
    Status(Code code, std::string subject, std::string reason)
        : code_(code), subject_(std::move(subject)), reason_(std::move(reason))
    {
    }

    Code code_ = Code::Ok;
    std::string subject_;
    std::string reason_;
};

#endif
