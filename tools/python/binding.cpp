// _vornalux: libvornalux for Python. The blocking calls (reads and writes that wait for the
// MCU, watches, installs) let go of the GIL; the package's Python layer (vornalux/) gives
// them their gpiozero-style shape.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vornalux/board.h>
#include <vornalux/file_kinds.h>
#include <vornalux/fw_check.h>
#include <vornalux/fw_input.h>
#include <vornalux/fw_install.h>
#include <vornalux/watch.h>

namespace py = pybind11;
using namespace vornalux;

namespace {

PyObject *errorClass = nullptr;
PyObject *invalidClass = nullptr;
PyObject *refusedClass = nullptr;

PyObject *class_of(Error::Kind kind) {
    switch (kind) {
    case Error::Kind::invalid:
        return invalidClass;
    case Error::Kind::refused:
        return refusedClass;
    default:
        return errorClass;
    }
}

const char *kind_name(FileKind kind) {
    switch (kind) {
    case FileKind::line:
        return "line";
    case FileKind::pulse:
        return "pulse";
    case FileKind::setting:
        return "setting";
    case FileKind::minimum_time:
        return "minimum_time";
    case FileKind::counter:
        return "counter";
    case FileKind::firmware:
        return "firmware";
    case FileKind::value:
        return "value";
    default:
        return "unknown";
    }
}

py::dict file_info(const std::string &device, const FileEntry &entry) {
    FileName name{device, entry.name};
    py::dict info;
    info["name"] = name.text();
    info["access"] = entry.access();
    info["kind"] = kind_name(file_kind(name));
    info["watchable"] = is_watchable(name);
    return info;
}

py::dict change_dict(const Change &change) {
    py::dict d;
    d["time"] = change.time;
    d["file"] = change.file;
    d["value"] = change.value;
    d["edge"] = change.edge;
    return d;
}

// The install on this thread, without the GIL; the callbacks take it. An exception of a
// callback (KeyboardInterrupt from the check for signals among them) asks the install to
// stop and is raised once it has ended.
void install(const Board &board, const std::string &path, std::optional<long> model,
             const std::function<void(int)> &progress) {
    HexFile file = read_firmware(path, true);
    check_model(path, model_tag(path, file, true), model ? *model : board.model_number(),
                model.has_value(), true);
    InstallControl control;
    std::optional<py::error_already_set> raised;
    auto guarded = [&](auto &&call) {
        py::gil_scoped_acquire gil;
        if (raised)
            return;
        try {
            call();
        } catch (py::error_already_set &error) {
            raised.emplace(std::move(error));
            control.cancel();
        }
    };
    InstallEvents events;
    int shown = -1;
    events.progress = [&](int percent) {
        if (percent != shown && progress)
            guarded([&] { progress(percent); });
        shown = percent;
    };
    events.waiting = [&] {
        guarded([] {
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        });
    };
    {
        py::gil_scoped_release released;
        try {
            install_firmware(board, file, events, &control);
        } catch (...) {
            py::gil_scoped_acquire gil;
            if (raised)
                throw std::move(*raised);
            throw;
        }
    }
    if (raised)
        throw std::move(*raised);
}

} // namespace

PYBIND11_MODULE(_vornalux, m) {
    m.doc() = "libvornalux: the Vornalux board's files with the driver's rules";
    errorClass = PyErr_NewExceptionWithDoc(
        "vornalux.Error", "A request the board or its files refused or failed.", nullptr, nullptr);
    py::tuple invalid_bases = py::make_tuple(py::handle(errorClass), py::handle(PyExc_ValueError));
    invalidClass = PyErr_NewExceptionWithDoc(
        "vornalux.InvalidValue", "A name or value the file does not take; nothing was written.",
        invalid_bases.ptr(), nullptr);
    refusedClass = PyErr_NewExceptionWithDoc(
        "vornalux.FirmwareRefused", "A firmware file refused before anything was written.",
        errorClass, nullptr);
    m.attr("Error") = py::handle(errorClass);
    m.attr("InvalidValue") = py::handle(invalidClass);
    m.attr("FirmwareRefused") = py::handle(refusedClass);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const Error &error) {
            PyErr_SetString(class_of(error.kind()), error.what());
        }
    });

    using release = py::call_guard<py::gil_scoped_release>;
    py::class_<Board>(m, "Board")
        .def(py::init([](const std::optional<std::string> &root) { return Board::open(root); }),
             py::arg("root") = py::none())
        .def_property_readonly("root", [](const Board &b) { return b.root().dir(); })
        .def("devices", &Board::devices)
        .def("files",
             [](const Board &b, const std::string &device) {
                 py::list files;
                 for (const FileEntry &entry : b.files(b.require_device(device)))
                     files.append(file_info(device, entry));
                 return files;
             })
        .def("get", &Board::get, release())
        .def("set", &Board::set, release())
        .def("on", &Board::on, release())
        .def("off", &Board::off, release())
        .def("toggle", &Board::toggle, release())
        .def(
            "blink",
            [](const Board &b, const std::string &device, long on_ms, long off_ms, long count) {
                b.blink(device, Pulse{on_ms, off_ms, count});
            },
            release())
        .def("identity",
             [](const Board &b) {
                 Identity identity;
                 {
                     py::gil_scoped_release released;
                     identity = b.identity();
                 }
                 py::dict d;
                 d["model"] = identity.model;
                 d["fw_version"] = identity.fw_version;
                 d["serial_num"] = identity.serial_num ? py::cast(*identity.serial_num) : py::none();
                 return d;
             })
        .def("model_number", &Board::model_number, release())
        .def("install", &install, py::arg("path"), py::arg("model") = py::none(),
             py::arg("progress") = py::none())
        .def("check_firmware", [](const Board &b, const std::string &path) {
            HexFile file = read_firmware(path, false);
            uint8_t tag = model_tag(path, file, false);
            check_model(path, tag, b.model_number(), false, false);
            py::dict d;
            d["model"] = tag;
            d["records"] = file.records.size();
            d["image_bytes"] = image_size(file);
            return d;
        });

    py::class_<Watch>(m, "Watch")
        .def(py::init<const Board &, const std::vector<std::string> &, bool>(), py::arg("board"),
             py::arg("files"), py::arg("realtime") = false)
        .def("current",
             [](const Watch &w) {
                 py::list values;
                 for (const Change &c : w.current())
                     values.append(change_dict(c));
                 return values;
             })
        .def("next", [](Watch &w, long timeout_ms) -> py::object {
            std::optional<Change> change;
            {
                py::gil_scoped_release released;
                change = w.next(std::chrono::milliseconds(timeout_ms));
            }
            return change ? py::object(change_dict(*change)) : py::object(py::none());
        });
}
