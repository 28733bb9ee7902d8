#!/usr/bin/perl
# Decodes Perl Storable frames with Storable itself: for each file given,
# prints one line "version=<v> netorder=<n> value=<items>" where the items
# are the array's elements separated by "|". Exits 1 when a file does not
# decode to an array.
use strict;
use warnings;
use Storable qw(retrieve file_magic);

my $bad = 0;
for my $file (@ARGV) {
    my $magic = file_magic($file);
    my $value = eval { retrieve($file) };
    if (!$magic || ref($value) ne 'ARRAY') {
        print "$file: not a Storable array" . ($@ ? " ($@)" : "") . "\n";
        $bad = 1;
        next;
    }
    my $items = join('|', map { defined $_ ? $_ : 'undef' } @$value);
    print "version=$magic->{version} netorder=$magic->{netorder} value=$items\n";
}
exit $bad;
