/*
 * Picks one of two fixed block-letter texts by language, each a single literal whose lines all end
 * in a line feed, so a caller can write it out as it stands.
 */
#include "app/banner.h"

namespace frame {

std::string SuccessBanner(const std::string& lang) {
  // A substring match: ru_RU.UTF-8 gets the Russian word, while a bare "ru" falls through to the
  // English one.
  if (lang.find("ru_RU") != std::string::npos)
    return " #   #   ####  #####  #####  #   #\n"
           " #   #  #      #   #  #       # # \n"
           "  ####  #      #   #  ####     #  \n"
           "     #  #      #   #  #       # # \n"
           "    #   #      #   #  #      #   #\n"
           " ###     ####  #   #  #####  #   #\n";
  return "  ####  #   #   ####   ####  #####   ####   ####\n"
         " #      #   #  #      #      #      #      #    \n"
         "  ###   #   #  #      #      ####    ###    ### \n"
         "     #  #   #  #      #      #          #      #\n"
         "     #  #   #  #      #      #          #      #\n"
         " ####    ###    ####   ####  #####  ####   #### \n";
}

}  // namespace frame
