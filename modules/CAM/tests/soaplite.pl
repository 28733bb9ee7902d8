#!/usr/bin/perl
# The server client's SOAP as Perl's SOAP::Lite reads and writes it, for
# the case runner (cases.py --soaplite).
#
#   soaplite.pl read FILE...   each request through SOAP::Deserializer: one
#       JSON line a file, {"file", "method", "uri", "params": [[name, type,
#       nil, value or [[item type, item value], ...]]]}, the children of
#       the command element in document order (types by local name; nil 1
#       when xsi:nil is set, the value then null).
#   soaplite.pl reply          JSON lines in, {"method", "retcode",
#       "faultstring", "out": [[name, type, text] or [name, "nil"]],
#       "tables": [{"name", "columns", "types", "rows"}]}; each reply
#       built by SOAP::Serializer (prefixes "SOAP-ENV" and "SOAP-ENC", typed
#       items, the response element prefixed in the urn "urn:SOAP_Agent"),
#       written out as one JSON string a line. Tables go in the TAB form:
#       the column names, "<T>___" the line count, "<T>__" the column
#       types, "<T>_<i>_" the cells of column i joined by TAB (a null cell
#       as a newline).
use strict;
use warnings;
use JSON::PP;
use SOAP::Lite;

my $json = JSON::PP->new->canonical->utf8;
my $XSI = 'http://www.w3.org/2001/XMLSchema-instance';

sub local_type {
    my ($d) = @_;
    my $t = $d->attr->{'xsi:type'} // $d->attr->{"{$XSI}type"} // $d->type;
    return undef unless defined $t;
    $t =~ s/^.*[:}]//;
    return $t;
}

sub nil_of {
    my ($d) = @_;
    my $n = $d->attr->{'xsi:nil'} // $d->attr->{"{$XSI}nil"};
    return defined $n && ($n eq '1' || $n eq 'true') ? 1 : 0;
}

sub read_requests {
    for my $file (@_) {
        open my $fh, '<', $file or die "soaplite.pl: $file: $!\n";
        local $/;
        my $xml = <$fh>;
        close $fh;
        my $som = SOAP::Deserializer->deserialize($xml);
        my $command = $som->dataof('/Envelope/Body/[1]');
        my @params;
        my @children = $som->dataof('/Envelope/Body/[1]/*');
        for my $i (0 .. $#children) {
            my $d = $children[$i];
            my $type = local_type($d);
            my $nil = nil_of($d);
            my $value;
            if (defined $type && $type eq 'Array') {
                my @items;
                for my $item ($som->dataof('/Envelope/Body/[1]/[' . ($i + 1) . ']/*')) {
                    my $v = $item->value;
                    push @items, [local_type($item), defined $v ? "$v" : undef];
                }
                $value = \@items;
            } elsif (!$nil) {
                $value = $d->value;
                $value = defined $value ? "$value" : '';
            }
            push @params, [$d->name, $type, $nil, $value];
        }
        print $json->encode({file => $file, method => $command->name, uri => $command->uri,
                             params => \@params}), "\n";
    }
}

sub typed {
    my ($name, $type, $value) = @_;
    return SOAP::Data->name($name)->value(undef) if $type eq 'nil';
    my $local = $type;
    $local =~ s/^.*://;
    return SOAP::Data->name($name => $value)->type($local);
}

sub strings {
    my ($name, $values) = @_;
    return SOAP::Data->name($name => [map { SOAP::Data->type(string => $_) } @$values]);
}

sub build_reply {
    my ($r) = @_;
    my @parts;
    my @out = @{$r->{out} // []};
    my @tables = @{$r->{tables} // []};
    push @parts, SOAP::Data->name(retcode => $r->{retcode} // 1)->type('int')
        if !exists $r->{retcode} || defined $r->{retcode};
    push @parts, SOAP::Data->name(faultstring => $r->{faultstring})->type('string')
        if defined $r->{faultstring};
    push @parts, strings('_', [(map { $_->[0] } @out), (map { $_->{name} } @tables)]);
    push @parts, typed($_->[0], $_->[1], $_->[2]) for @out;
    for my $t (@tables) {
        my @cols = @{$t->{columns}};
        my @types = @{$t->{types} // [map { 'xsd:string' } @cols]};
        my @rows = @{$t->{rows} // []};
        push @parts, strings($t->{name}, \@cols);
        push @parts, SOAP::Data->name($t->{name} . '___' => scalar @rows)->type('int');
        push @parts, strings($t->{name} . '__', \@types);
        for my $i (0 .. $#cols) {
            my $text = join "\t", map { defined $_->[$i] ? $_->[$i] : "\n" } @rows;
            push @parts, SOAP::Data->name($t->{name} . "_${i}_" => $text)->type('string');
        }
    }
    my $s = SOAP::Serializer->new;
    $s->envprefix('SOAP-ENV');
    $s->encprefix('SOAP-ENC');
    $s->readable(0);
    my $response = SOAP::Data->name($r->{method} . 'Response')->uri('urn:SOAP_Agent')
        ->prefix('namesp1')->value(\SOAP::Data->value(@parts));
    return $s->envelope(freeform => $response);
}

my $mode = shift // '';
if ($mode eq 'read') {
    read_requests(@ARGV);
} elsif ($mode eq 'reply') {
    while (my $line = <STDIN>) {
        next unless $line =~ /\S/;
        print $json->encode(build_reply($json->decode($line))), "\n";
    }
} else {
    die "usage: soaplite.pl read FILE... | soaplite.pl reply\n";
}
