// The Encapsulated PostScript writer's items: 134 the PostScript font names of font ids
// 0 to 13, 135 its vocabulary: option keys and values, and the PostScript lines as printf
// formats (so a literal percent sign is written twice). The operators of the vector lines
// are defined by the prologue "IAIPRE.PS" beside the program; "-" marks a place the
// writer does not read.
#include "resources/dadres/dadres_items.h"

namespace krpls::resources {

bool ProduceEpsFontNames(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddStringTable(bytes, {
                            "Helvetica",          // 0 swiss
                            "Helvetica",          // 1 don't care
                            "Courier",            // 2 modern
                            "Courier",            // 3
                            "Helvetica",          // 4
                            "Times-Roman",        // 5
                            "Symbol",             // 6
                            "Helvetica",          // 7 modern stroke
                            "Times-Roman",        // 8 roman stroke
                            "Times-Italic",       // 9 script stroke
                            "Helvetica-Oblique",  // 10
                            "Helvetica-Bold",     // 11
                            "Times-Italic",       // 12
                            "Times-Bold",         // 13
                        });
  return true;
}

bool ProduceEpsWriterStrings(std::vector<uint8_t>* bytes) {
  bytes->clear();
  AddStringTable(bytes, {
                            "-",                                  // 0
                            "-",                                  // 1
                            "%%%%BoundingBox: %d %d %d %d\n",     // 2
                            "-",                                  // 3
                            "%%%%TemplateBox: %d %d %d %d\n",     // 4
                            "%%%%EndComments\n",                  // 5
                            "%.2f %.2f %.2f %.2f %.2f %.2f C\n",  // 6
                            "%.2f %.2f L\n",                      // 7
                            "%.2f %.2f m\n",                      // 8
                            "%.3f w\n",                           // 9
                            "%.4f %.4f %.4f %.4f k\n",            // 10
                            "%.4f %.4f %.4f %.4f K\n",            // 11
                            "%.3f %.3f scale\n",                  // 12
                            "%.4f g\n",                           // 13
                            "%.4f G\n",                           // 14
                            "-",                                  // 15
                            "-",                                  // 16
                            "-",                                  // 17
                            "%d %d %d [%d 0 0 -%d 0 %d]\n"        // 18
                            "{currentfile picstr readhexstring pop} %s\n",
                            "-",                                         // 19
                            "-",                                         // 20
                            "%d %d translate\n",                         // 21
                            "-",                                         // 22
                            "-",                                         // 23
                            "%s%sCOG",                                   // 24
                            "(%s) t\n",                                  // 25
                            "-",                                         // 26
                            "T\n",                                       // 27
                            "-",                                         // 28
                            "%%%%BeginProlog\n",                         // 29
                            "/picstr %d string def\n",                   // 30
                            "save\n",                                    // 31
                            "%%%%EndProlog\n",                           // 32
                            "-",                                         // 33
                            "/%s z\n",                                   // 34
                            "0 J 0 j 1 w 4 M [] 0 d\n",                  // 35
                            "-",                                         // 36
                            "b\n",                                       // 37
                            "COLOR",                                     // 38
                            "-",                                         // 39
                            "Helvetica",                                 // 40
                            "restore showpage\n%%%%Trailer\n%%%%EOF\n",  // 41
                            "EPS",                                       // 42
                            "-",                                         // 43
                            "EPSPOLYSET",                                // 44
                            "EPSPROLOG",                                 // 45
                            "EPSH",                                      // 46
                            "EPSVR",                                     // 47
                            "EPSRVFORCE",                                // 48
                            "EPSHR",                                     // 49
                            "EPSW",                                      // 50
                            "false 3 colorimage",                        // 51
                            "f\n",                                       // 52
                            "GREY",                                      // 53
                            "-",                                         // 54
                            "image",                                     // 55
                            "OFF",                                       // 56
                            "-",                                         // 57
                            "%%%%PolygonSets\n",                         // 58
                            "%s%sPITCH",                                 // 59
                            "S\n",                                       // 60
                            "s\n",                                       // 61
                            "-",                                         // 62
                            "EPSPRV.TMP",                                // 63
                            "-",                                         // 64
                            "TIFHR",                                     // 65
                            "TIFVR",                                     // 66
                            "TIFW",                                      // 67
                            "[%.4f %.4f %.4f %.4f %.2f %.2f] e\n",       // 68
                            "[1 2] 0 d\n",                               // 69 close dots
                            "[1 4] 0 d\n",                               // 70 dots
                            "[12 6] 0 d\n",                              // 71 long dashes
                            "[8 3 1 3 1 3] 0 d\n",                       // 72 dash dot dot
                            "[8 3 1 3] 0 d\n",                           // 73 dash dot
                            "[6 4] 0 d\n",                               // 74 dashes
                            "[] 0 d\n",                                  // 75 solid
                            "%%!PS-Adobe-3.0 EPSF-3.0\n",                // 76
                            "%%%%Trailer\n",                             // 77
                            "-",                                         // 78
                            "\n",                                        // 79
                            "end showpage\n%%%%EOF\n",                   // 80
                            "EPSCOLMODEL",                               // 81
                            "EPSUCR",                                    // 82
                            "CMYK",                                      // 83
                            "%2.2X%2.2X%2.2X%2.2X",                      // 84
                            "false 4 colorimage",                        // 85
                            "EPSPAGE",                                   // 86
                            "%%%%Creator: KRPLS\n",                      // 87
                            "%%CreationDate: ",                          // 88
                        });
  return true;
}

}  // namespace krpls::resources
