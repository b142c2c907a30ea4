// JPEG through libjpeg-turbo, decoded row by row (turned upright by its EXIF
// orientation) and encoded row by row.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "pictures/formats.h"

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool truncated = false;
    bool tooManyScans = false;
    char message[JMSG_LENGTH_MAX] = {0};
};

// Says why libjpeg gave up, `doing` being "decoding" or "encoding"; 0, the
// failed answer of the functions that call libjpeg.
int JpegFailure(const JpegErrors& errors, const char* doing, IoError* error) {
    if (errors.tooManyScans)
        Fail(error, IoFailure::kCorrupt, "the JPEG file has more scans than its picture can need");
    else if (errors.manager.msg_code == JERR_OUT_OF_MEMORY)
        Fail(error, IoFailure::kNoMemory, std::string("out of memory while ") + doing + " the JPEG");
    else
        Fail(error, IoFailure::kCorrupt, std::string("JPEG: ") + errors.message);
    return 0;
}

void JpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    // A file that ends early, or whose image data ends at a marker before
    // the picture does, is "repaired" by the library with gray; it is
    // refused instead. Other warnings (stray bytes) are let pass.
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        errors->truncated = true;
}

// A stream as libjpeg's data source; its end reads as an end marker after
// the warning that marks the file truncated.
struct StreamSource {
    jpeg_source_mgr manager;
    InputStream* stream;
    JOCTET buffer[1 << 14];
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    size_t got = ReadInput(source->stream, source->buffer, sizeof source->buffer);
    if (got == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr* manager = cinfo->src;
    while (count > static_cast<long>(manager->bytes_in_buffer)) {
        count -= static_cast<long>(manager->bytes_in_buffer);
        FillInput(cinfo);
    }
    if (count > 0) {
        manager->next_input_byte += count;
        manager->bytes_in_buffer -= static_cast<size_t>(count);
    }
}

// Bounds a progressive file's work: every scan costs the blocks of the
// components it holds, and the scans may not cost more than the picture's
// blocks times kJpegScanWork, nor number more than kJpegMaxScans.
struct ScanCount {
    jpeg_progress_mgr manager;
    int scans = 0;
    uint64_t blocks = 0;
};

void CountScans(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* count = reinterpret_cast<ScanCount*>(cinfo->progress);
    if (cinfo->input_scan_number == count->scans) return;
    count->scans = cinfo->input_scan_number;
    uint64_t pictureBlocks = 0;
    for (int c = 0; c < cinfo->num_components; ++c)
        pictureBlocks += uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
    for (int c = 0; c < cinfo->comps_in_scan; ++c)
        count->blocks += uint64_t{cinfo->cur_comp_info[c]->width_in_blocks} * cinfo->cur_comp_info[c]->height_in_blocks;
    if (!JpegScansAllowed(count->scans, count->blocks, pictureBlocks)) {
        auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
        errors->tooManyScans = true;
        std::longjmp(errors->jump, 1);
    }
}

// Whether every coefficient of a progressive picture came to its last bit:
// a file cut between scans, even with an end marker after, lacks some.
bool ProgressionComplete(j_decompress_ptr cinfo) {
    if (!cinfo->progressive_mode || !cinfo->coef_bits) return true;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0) return false;
    return true;
}

// Everything that must survive a longjmp lives here, in plain memory.
struct JpegRead {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    StreamSource source;
    ScanCount scans;
    uint8_t* row = nullptr;
    uint8_t* cmyk = nullptr;
    Picture* rotated = nullptr;
    int orientation = 1;
};

// Returns 1 done, 0 failed (message in `error`).
int DecodeJpegInto(JpegRead* r, const DecodeInput& input, const DecodeOptions& options,
                   const PictureSink& sink, IoError* error) {
    if (setjmp(r->errors.jump)) return JpegFailure(r->errors, "decoding", error);
    jpeg_create_decompress(&r->cinfo);
    if (input.stream) {
        r->source.stream = input.stream;
        jpeg_source_mgr& source = r->source.manager;
        source.init_source = InitSource;
        source.fill_input_buffer = FillInput;
        source.skip_input_data = SkipInput;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = TermSource;
        source.bytes_in_buffer = 0;
        source.next_input_byte = nullptr;
        r->cinfo.src = &source;
    } else {
        jpeg_mem_src(&r->cinfo, input.data, static_cast<unsigned long>(input.size));
    }
    jpeg_save_markers(&r->cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&r->cinfo, TRUE);
    if (r->errors.truncated) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    if (!CheckInputSize(input, r->cinfo.image_width, r->cinfo.image_height, options, error)) return 0;
    int& orientation = r->orientation;
    for (jpeg_saved_marker_ptr m = r->cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            orientation = OrientationOfExif(m->data + 6, m->data_length - 6);
    }
    const bool cmyk = r->cinfo.jpeg_color_space == JCS_CMYK || r->cinfo.jpeg_color_space == JCS_YCCK;
    const bool gray = r->cinfo.num_components == 1;
    r->cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    r->scans.manager.progress_monitor = CountScans;
    r->cinfo.progress = &r->scans.manager;
    {
        // The library's own memory for the picture: a progressive picture's
        // coefficients (64 of 2 bytes a block of each component, block rows
        // padded to the sampling), and a picture turned by its orientation
        // kept whole.
        jpeg_calc_output_dimensions(&r->cinfo);
        uint64_t own = 0;
        if (r->cinfo.progressive_mode || r->cinfo.buffered_image) {
            for (int c = 0; c < r->cinfo.num_components; ++c) {
                const jpeg_component_info& component = r->cinfo.comp_info[c];
                const uint64_t v = static_cast<uint64_t>(std::max(component.v_samp_factor, 1));
                const uint64_t h = static_cast<uint64_t>(std::max(component.h_samp_factor, 1));
                const uint64_t rows = (uint64_t{component.height_in_blocks} + v - 1) / v * v;
                const uint64_t columns = (uint64_t{component.width_in_blocks} + h - 1) / h * h;
                own += rows * columns * DCTSIZE2 * sizeof(JCOEF);
            }
        }
        PictureInfo info;
        info.width = static_cast<int32_t>(r->cinfo.output_width);
        info.height = static_cast<int32_t>(r->cinfo.output_height);
        info.channels = gray ? 1 : 3;
        if (orientation != 1) own += uint64_t(info.width) * uint64_t(info.height) * uint64_t(info.channels);
        if (own > 0 && !ReserveDecoding(input, sink, info, own, error)) return 0;
    }
    // A progressive picture's scans are all read here, before any row.
    jpeg_start_decompress(&r->cinfo);
    if (r->errors.truncated || !ProgressionComplete(&r->cinfo)) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    PictureInfo info;
    info.width = static_cast<int32_t>(r->cinfo.output_width);
    info.height = static_cast<int32_t>(r->cinfo.output_height);
    info.channels = gray ? 1 : 3;
    const size_t rowBytes = static_cast<size_t>(info.width) * static_cast<size_t>(info.channels);
    r->row = static_cast<uint8_t*>(std::calloc(rowBytes ? rowBytes : 1, 1));
    if (cmyk) r->cmyk = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(info.width) * 4, 1));
    if (!r->row || (cmyk && !r->cmyk)) {
        Fail(error, IoFailure::kNoMemory, "out of memory while decoding the JPEG");
        return 0;
    }
    PictureSink target = sink;
    if (orientation != 1) target = CollectingSink(r->rotated);
    // The picture is begun once its first row is decoded: a file of a large
    // picture with next to no image data is found out before it is made.
    bool begun = false;
    while (r->cinfo.output_scanline < r->cinfo.output_height) {
        const int32_t y = static_cast<int32_t>(r->cinfo.output_scanline);
        JSAMPROW rows[1] = {cmyk ? r->cmyk : r->row};
        if (jpeg_read_scanlines(&r->cinfo, rows, 1) != 1 || r->errors.truncated) break;
        if (cmyk) {
            // Adobe's inverted CMYK, as almost every CMYK JPEG holds it.
            for (int32_t x = 0; x < info.width; ++x) {
                const uint8_t* p = r->cmyk + 4 * x;
                for (int i = 0; i < 3; ++i) r->row[3 * x + i] = static_cast<uint8_t>(p[i] * p[3] / 255);
            }
        }
        if (!begun && !target.begin(target.context, info, error)) return 0;
        begun = true;
        target.row(target.context, y, r->row);
    }
    if (r->errors.truncated || r->cinfo.output_scanline < r->cinfo.output_height) {
        Fail(error, IoFailure::kTruncated, "the JPEG file is truncated");
        return 0;
    }
    jpeg_finish_decompress(&r->cinfo);
    return 1;
}

}  // namespace

bool DecodeJpeg(const DecodeInput& input, const DecodeOptions& options, const PictureSink& sink,
                IoError* error) {
    JpegRead* r = new (std::nothrow) JpegRead;
    if (!r) return Fail(error, IoFailure::kNoMemory, "out of memory");
    Picture rotated;
    r->rotated = &rotated;
    r->cinfo.err = jpeg_std_error(&r->errors.manager);
    r->errors.manager.error_exit = JpegErrorExit;
    r->errors.manager.emit_message = JpegMessage;
    const int done = DecodeJpegInto(r, input, options, sink, error);
    const int orientation = r->orientation;
    jpeg_destroy_decompress(&r->cinfo);
    std::free(r->row);
    std::free(r->cmyk);
    delete r;
    if (!done) return false;
    if (rotated.width == 0) return true;
    return EmitOriented(rotated, orientation, sink, error);
}

namespace {

struct JpegWrite {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    uint8_t* row = nullptr;
    uint8_t* out = nullptr;
};

int EncodeJpegInto(JpegWrite* w, const RowSource& source, int quality, IoError* error) {
    if (setjmp(w->errors.jump)) return JpegFailure(w->errors, "encoding", error);
    jpeg_create_compress(&w->cinfo);
    jpeg_mem_dest(&w->cinfo, &w->buffer, &w->length);
    const PictureInfo& info = source.info;
    const bool gray = info.channels <= 2;
    w->cinfo.image_width = static_cast<JDIMENSION>(info.width);
    w->cinfo.image_height = static_cast<JDIMENSION>(info.height);
    w->cinfo.input_components = gray ? 1 : 3;
    w->cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    const size_t n = static_cast<size_t>(info.channels);
    w->row = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.width) * n));
    w->out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(info.width) * 3));
    if (!w->row || !w->out) {
        Fail(error, IoFailure::kNoMemory, "out of memory while encoding the JPEG");
        return 0;
    }
    jpeg_start_compress(&w->cinfo, TRUE);
    const size_t keep = gray ? 1 : 3;  // JPEG has no alpha: it is left out
    for (int32_t y = 0; y < info.height; ++y) {
        source.row(source.context, y, w->row);
        for (int32_t x = 0; x < info.width; ++x)
            std::memcpy(w->out + static_cast<size_t>(x) * keep, w->row + static_cast<size_t>(x) * n, keep);
        JSAMPROW rows[1] = {w->out};
        jpeg_write_scanlines(&w->cinfo, rows, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    return 1;
}

}  // namespace

bool EncodeJpeg(const RowSource& source, const EncodeOptions& options, std::vector<uint8_t>* bytes,
                IoError* error) {
    JpegWrite* w = new (std::nothrow) JpegWrite;
    if (!w) return Fail(error, IoFailure::kNoMemory, "out of memory");
    w->cinfo.err = jpeg_std_error(&w->errors.manager);
    w->errors.manager.error_exit = JpegErrorExit;
    w->errors.manager.emit_message = JpegMessage;
    const int quality = options.quality > 0 ? options.quality : 90;
    int done = EncodeJpegInto(w, source, quality, error);
    if (done) {
        try {
            bytes->assign(w->buffer, w->buffer + w->length);
        } catch (const std::bad_alloc&) {
            done = Fail(error, IoFailure::kNoMemory, "out of memory while encoding the JPEG");
        }
    }
    jpeg_destroy_compress(&w->cinfo);
    std::free(w->buffer);
    std::free(w->row);
    std::free(w->out);
    delete w;
    return done != 0;
}
